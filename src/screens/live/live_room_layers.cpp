/*
 * Paints and fills the widgets that a live room page stacks around its video: a blurred picture,
 * an edge gradient, a reconnecting pill, a connection-lost card and a closing message. The
 * backdrop has the longest path: an address starts a load, the loaded picture goes to the shared
 * BlurredPictures instance, and that instance's ready signal brings a repaint which fetches the
 * finished cover. The two full covers are driven by setters that compare against stored values
 * before touching their labels. They hand button clicks back as signals and leave the decision to
 * the page. The helpers at the top share label and button styling among them.
 */
#include "screens/live/live_room_layers.h"

#include "utils/blurred_pictures.h"
#include "utils/shown_text.h"
#include "widgets/live/live_avatar.h"
#include "widgets/live/live_picture_load.h"
#include "widgets/live/live_style.h"
#include "widgets/progress_ring.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kLayersTag = QStringLiteral("[Live]");
const QColor kLayersAccentMuted(0xFF, 0x3D, 0x7F, 0x80);
// QColor takes alpha last, on a scale of 0 to 255, so 179 is about 70 percent opaque, 153 is 60
// percent and 204 is 80 percent.
const QColor kLayersWhite70(255, 255, 255, 179);
const QColor kLayersWhite60(255, 255, 255, 153);
const QColor kLayersCard(0x24, 0x24, 0x30);
const QColor kLayersPill(0, 0, 0, 179);
const QColor kLayersMessageCover(0, 0, 0, 204);
const QColor kLayersFailedCover(0, 0, 0, 179);
const QColor kLayersShadeTop(0, 0, 0, 102);
const QColor kLayersShadeBottom(0, 0, 0, 128);

constexpr int kLayersPillPadX = 12;
constexpr int kLayersPillPadY = 6;
constexpr int kLayersPillGap = 6;
constexpr int kLayersPillSpinner = 12;
constexpr int kLayersPillTextPx = 12;

// The padding is taken from both sides, so the card's content is 280 - 2 * 20 = 240 pixels wide.
constexpr int kLayersCardWidth = 280;
constexpr int kLayersCardPad = 20;
constexpr int kLayersCardGap = 12;
constexpr int kLayersCardRadius = 14;
constexpr int kLayersWifiIcon = 40;
constexpr int kLayersFailedTitlePx = 17;
constexpr int kLayersFailedHintPx = 13;
constexpr int kLayersReconnectHeight = 42;
constexpr int kLayersReconnectSpinner = 18;

constexpr int kLayersMessageAvatar = 72;
constexpr int kLayersMessageNamePx = 16;
constexpr int kLayersMessageTextPx = 18;
constexpr int kLayersMessageSide = 32;
constexpr int kLayersMessageGap = 16;
constexpr int kLayersBackMinWidth = 160;
constexpr int kLayersBackMinHeight = 44;

QLabel* roomLayerLabel(const QString& text, int px, const QColor& color, QWidget* parent,
                       bool semibold = false) {
    auto* label = new QLabel(text, parent);
    // Names and messages reach these labels as data, so text such as "<b>" has to show as typed
    // and not be read as rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(px);
    if (semibold) {
        font.setWeight(QFont::DemiBold);
    }
    label->setFont(font);
    // QLabel draws its text in the WindowText role. Setting the palette colours this one label
    // without a style sheet that its children or siblings could pick up.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The two-string arg() call fills %1 and %2 together, and the following arg() fills the lowest
// marker left, which is %3. That is why the radius comes last although it stands before %2 in the
// text.
QString roomLayerAccentStyle(int radius) {
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: %3px; "
                          "padding: 0 16px; } QPushButton:disabled { background: %2; }")
        .arg(LiveStyle::accent.name(QColor::HexArgb), kLayersAccentMuted.name(QColor::HexArgb))
        .arg(radius);
}

// Two absent hosts count as the same, and an absent one differs from a present one. Once the
// presence matches, testing a alone is enough to make both dereferences valid.
bool roomLayerSameHost(const std::optional<LiveHostBrief>& a, const std::optional<LiveHostBrief>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || (a->id == b->id && a->nickName == b->nickName && a->avatar == b->avatar);
}

// The wifi symbol struck through, on a 24-unit grid.
class RoomLayerWifiOffIcon : public QWidget {
public:
    explicit RoomLayerWifiOffIcon(QWidget* parent)
        : QWidget(parent) {
        setFixedSize(kLayersWifiIcon, kLayersWifiIcon);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Everything below is drawn in grid units; at the fixed size of 40 pixels one unit is 40 /
        // 24, about 1.67 pixels.
        p.scale(width() / 24.0, height() / 24.0);
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (int i = 0; i < 3; ++i) {
            // The three radii are 4, 8.5 and 13, all around the point (12, 19), so the outermost
            // arc peaks at y = 6 on the grid.
            const qreal r = 4.0 + i * 4.5;
            // Qt measures arc angles in sixteenths of a degree, counterclockwise from three
            // o'clock. Starting at 45 degrees and spanning 90 centres the arc on the top.
            p.drawArc(QRectF(12 - r, 19 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
        }
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(12, 18.5), 1.3, 1.3);
        p.drawLine(QPointF(4, 4), QPointF(20, 20));
    }
};

} // namespace

// ---- RoomBackdrop

RoomBackdrop::RoomBackdrop(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The instance is shared, so ready also arrives for pictures of other widgets; the key is
    // matched against this address before repainting. The repaint calls cover() again, which then
    // finds the finished picture.
    connect(&BlurredPictures::instance(), &BlurredPictures::ready, this, [this](const QString& key) {
        if (m_address && key == *m_address && m_active) {
            update();
        }
    });
}

// Drops the old picture before loading, so that cover() can't blur it under the new address. The
// last cover may stay, because cover() checks which address it was made for. The update at the end
// is needed for an empty address too, to clear what was painted.
void RoomBackdrop::setAddress(const std::optional<QString>& address) {
    if (address == m_address) {
        return;
    }
    m_address = address;
    m_picture = QImage();
    m_pictureOf.clear();
    load();
    update();
}

void RoomBackdrop::setActive(bool active) {
    if (active == m_active) {
        return;
    }
    m_active = active;
    update();
}

// A picture at hand comes back from request() as its return value, while one that must be fetched
// arrives later through the callback. Both paths record the address next to the picture, which
// cover() requires to match.
void RoomBackdrop::load() {
    if (!m_address) {
        return;
    }
    const QString url = *m_address;
    std::optional<QImage> cached =
        LivePictureLoad::request(this, url, kLayersTag, [this, url](const QImage& picture) {
            // The address may have changed while the picture was loading, and an empty optional
            // also differs from url, so a late result is dropped. A null picture is a failed load
            // and leaves the backdrop empty.
            if (m_address != url || picture.isNull()) {
                return;
            }
            m_picture = picture;
            m_pictureOf = url;
            update();
        });
    // No update() is needed on this path, because setAddress() calls it right after load().
    if (cached) {
        m_picture = *cached;
        m_pictureOf = url;
    }
}

// Gives the blurred picture to draw now, or nothing while inactive, without a matching loaded
// picture, or at zero size. Asking for the cover is also what gets it made: an empty answer from
// BlurredPictures falls through to the last cover, and the ready signal repaints later.
std::optional<QImage> RoomBackdrop::cover() {
    if (!m_active || !m_address || m_pictureOf != *m_address || m_picture.isNull() || width() <= 0 ||
        height() <= 0) {
        return std::nullopt;
    }
    if (std::optional<QImage> made = BlurredPictures::instance().cover(
            *m_address, m_picture, BlurredPictures::steppedSize(size()), blurRadius)) {
        // The cover is kept together with its address, since a cover of the previous picture must
        // not stand in for the current one.
        m_lastCover = *made;
        m_lastCoverOf = *m_address;
    }
    // While a cover for a new size is made, the last one of the same picture stands in.
    if (m_lastCoverOf != *m_address || m_lastCover.isNull()) {
        return std::nullopt;
    }
    return m_lastCover;
}

// Not const, because cover() may store a newly made cover on the way.
bool RoomBackdrop::showsPicture() {
    return cover().has_value();
}

void RoomBackdrop::paintEvent(QPaintEvent*) {
    if (std::optional<QImage> made = cover()) {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The cover's size can differ from the widget's, being made for a stepped size or for an
        // earlier one, so the part to draw is worked out from both sizes and scaled to fill the
        // widget.
        p.drawImage(QRectF(rect()), *made, coverSource(made->size(), size()));
    }
}

// ---- EdgeShade

EdgeShade::EdgeShade(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// On a page 1000 pixels high the shade fades from 40 percent black at the top to nothing at 160,
// stays clear down to 600 and then darkens to about half black at the bottom edge. Qt::transparent
// is black with zero alpha, so the fades keep their hue.
void EdgeShade::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient shade(0, 0, 0, height());
    shade.setColorAt(0, kLayersShadeTop);
    shade.setColorAt(0.16, Qt::transparent);
    shade.setColorAt(0.6, Qt::transparent);
    shade.setColorAt(1, kLayersShadeBottom);
    p.fillRect(rect(), shade);
}

// ---- ReconnectingBanner

ReconnectingBanner::ReconnectingBanner(QWidget* parent)
    : QWidget(parent)
    , m_text(roomLayerLabel(QStringLiteral("网络不稳定，正在重连…"), kLayersPillTextPx, Qt::white, this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kLayersPillPadX, kLayersPillPadY, kLayersPillPadX, kLayersPillPadY);
    row->setSpacing(kLayersPillGap);
    auto* spinner = new ProgressRing(kLayersPillSpinner, 1.5, this);
    spinner->setColor(Qt::white);
    row->addWidget(spinner);
    row->addWidget(m_text);
    // The pill takes its size from its own layout here; the page calls adjustSize() again before
    // centring it.
    adjustSize();
}

QString ReconnectingBanner::text() const {
    return m_text->text();
}

void ReconnectingBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kLayersPill);
    // A radius of half the height makes both ends full half circles whatever the text size.
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
}

// ---- NetFailedOverlay

NetFailedOverlay::NetFailedOverlay(QWidget* parent)
    : QWidget(parent)
    , m_card(new QWidget(this))
    , m_title(roomLayerLabel(QStringLiteral("网络连接已断开"), kLayersFailedTitlePx, Qt::white, m_card, true))
    , m_hint(roomLayerLabel(QString(), kLayersFailedHintPx, kLayersWhite60, m_card))
    , m_reconnect(new QPushButton(QStringLiteral("重新连接"), m_card))
    , m_reconnectSpinner(new ProgressRing(kLayersReconnectSpinner, 2, m_reconnect))
    , m_leave(new QPushButton(m_card)) {
    m_card->setObjectName(QStringLiteral("netFailedCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    // The rule is bound to the object name, so the card's background and corners don't spread to
    // the labels and buttons inside it. The numbers fill %1 and %2 in the order of the calls.
    m_card->setStyleSheet(QStringLiteral("QWidget#netFailedCard { background: %1; border-radius: %2px; }")
                              .arg(kLayersCard.name())
                              .arg(kLayersCardRadius));
    m_card->setFixedWidth(kLayersCardWidth);
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(kLayersCardPad, kLayersCardPad, kLayersCardPad, kLayersCardPad);
    column->setSpacing(kLayersCardGap);
    column->addWidget(new RoomLayerWifiOffIcon(m_card), 0, Qt::AlignHCenter);
    m_title->setAlignment(Qt::AlignCenter);
    column->addWidget(m_title);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);
    m_reconnect->setObjectName(QStringLiteral("netReconnect"));
    m_reconnect->setFixedHeight(kLayersReconnectHeight);
    m_reconnect->setStyleSheet(roomLayerAccentStyle(kLayersReconnectHeight / 2));
    m_reconnectSpinner->setColor(Qt::white);
    m_reconnectSpinner->hide();
    column->addWidget(m_reconnect);
    m_leave->setObjectName(QStringLiteral("netLeave"));
    m_leave->setFlat(true);
    m_leave->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; } QPushButton:disabled { "
                       "color: %2; }")
            .arg(kLayersWhite70.name(QColor::HexArgb), kLayersWhite60.name(QColor::HexArgb)));
    column->addWidget(m_leave);
    connect(m_reconnect, &QPushButton::clicked, this, &NetFailedOverlay::reconnectClicked);
    connect(m_leave, &QPushButton::clicked, this, &NetFailedOverlay::leaveClicked);
    // m_isHost starts empty, which equals neither true nor false, so this first call passes the
    // check in setHost() and fills the hint and the leave button.
    setHost(false);
}

void NetFailedOverlay::setHost(bool isHost) {
    if (m_isHost == isHost) {
        return;
    }
    m_isHost = isHost;
    m_hint->setText(isHost ? QStringLiteral("观众暂时看不到你的画面，请检查网络后重新连接")
                           : QStringLiteral("请检查网络后重新连接"));
    m_leave->setText(isHost ? QStringLiteral("结束直播") : QStringLiteral("退出直播间"));
    // The host's hint is longer and may wrap onto more lines, so the card's height has to be
    // measured and centred again.
    place();
}

void NetFailedOverlay::setBusy(bool busy) {
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    // The label is emptied because the spinner sits in the middle of the same button. The fixed
    // button height keeps the card from shrinking with it.
    m_reconnect->setText(busy ? QString() : QStringLiteral("重新连接"));
    m_reconnect->setEnabled(!busy);
    m_leave->setEnabled(!busy);
    m_reconnectSpinner->setVisible(busy);
    place();
}

QString NetFailedOverlay::title() const {
    return m_title->text();
}

QString NetFailedOverlay::hint() const {
    return m_hint->text();
}

void NetFailedOverlay::resizeEvent(QResizeEvent*) {
    place();
}

// The card has to be sized before it is centred. The spinner is a child of the reconnect button,
// so its position is in the button's coordinates: in a button 240 wide and 42 high it lands at
// (111, 12).
void NetFailedOverlay::place() {
    m_card->adjustSize();
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
    m_reconnectSpinner->move((m_reconnect->width() - kLayersReconnectSpinner) / 2,
                             (m_reconnect->height() - kLayersReconnectSpinner) / 2);
}

void NetFailedOverlay::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), kLayersFailedCover);
}

// ---- MessageOverlay

MessageOverlay::MessageOverlay(QWidget* parent)
    : QWidget(parent)
    , m_avatar(new LiveAvatar(std::nullopt, kLayersMessageAvatar, std::nullopt, this))
    , m_name(roomLayerLabel(QString(), kLayersMessageNamePx, Qt::white, this))
    , m_text(roomLayerLabel(QString(), kLayersMessageTextPx, Qt::white, this))
    , m_back(new QPushButton(QStringLiteral("返回"), this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kLayersMessageSide, 0, kLayersMessageSide, 0);
    column->setSpacing(kLayersMessageGap);
    // This stretch and the one at the end share the spare height equally, which keeps the block
    // vertically centred.
    column->addStretch();
    column->addWidget(m_avatar, 0, Qt::AlignHCenter);
    m_name->setAlignment(Qt::AlignCenter);
    column->addWidget(m_name);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    column->addWidget(m_text);
    m_back->setObjectName(QStringLiteral("messageBack"));
    m_back->setMinimumSize(kLayersBackMinWidth, kLayersBackMinHeight);
    m_back->setStyleSheet(roomLayerAccentStyle(kLayersBackMinHeight / 2));
    column->addWidget(m_back, 0, Qt::AlignHCenter);
    column->addStretch();
    connect(m_back, &QPushButton::clicked, this, &MessageOverlay::backClicked);
    m_avatar->hide();
    m_name->hide();
}

// The comparison uses the cut text, so messages that differ only beyond the cut count as equal.
// m_filled lets the first call through even when it brings an empty text and no host, which match
// the initial fields. The page calls this on each rebuild while the cover is up, so the early
// return is the usual case.
void MessageOverlay::setContent(const QString& text, const std::optional<LiveHostBrief>& host) {
    const QString shown = ShownText::cut(text, ShownText::messageChars);
    if (m_filled && shown == m_shownText && roomLayerSameHost(host, m_host)) {
        return;
    }
    m_filled = true;
    m_shownText = shown;
    m_host = host;
    m_text->setText(shown);
    if (host) {
        m_avatar->setAvatar(host->avatar);
        m_name->setText(ShownText::oneLine(host->displayName(), ShownText::nameChars));
    } else {
        m_name->clear();
    }
    m_avatar->setVisible(host.has_value());
    m_name->setVisible(host.has_value());
}

QString MessageOverlay::text() const {
    return m_text->text();
}

QString MessageOverlay::hostName() const {
    // Reads the label and not the host, so the result is the shortened name that is on screen.
    return m_host ? m_name->text() : QString();
}

void MessageOverlay::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), kLayersMessageCover);
}
