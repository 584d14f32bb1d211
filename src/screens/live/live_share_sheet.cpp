/*
 * Shows the share sheet of a live room: it loads the room's share data, builds a poster with a QR
 * code from it, and offers four actions that copy, save or share. The view starts loading when
 * first shown; the poster and the action buttons exist only once that data has arrived, so the
 * actions may rely on it. A tap goes through run() to runFlow(), which holds the single running
 * slot, awaits the chosen member coroutine and turns a thrown failure into a toast. Code that
 * resumes after a wait first checks that the view still exists, because the sheet can close at any
 * time.
 */
#include "screens/live/live_share_sheet.h"

#include "live/live_api.h"
#include "live/live_format.h"
#include "widgets/live/live_picture_load.h"
#include "widgets/live/live_style.h"
#include "platform/share_sheet.h"
#include "screens/live/live_sheet_parts.h"
#include "theme/css_color.h"
#include "utils/async/clock.h"
#include "utils/async/offload.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/blurred_pictures.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "utils/shown_text.h"
#include "widgets/bottom_sheet.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

const QString kShareTag = QStringLiteral("[LiveShare]");
const QString kShareCopiedForSharing = QStringLiteral("已复制，可粘贴到其他应用分享");
const QString kShareRenderFailed = QStringLiteral("海报生成失败");

// The poster's look: these values shape the saved picture too.
const QColor kPosterGradientStart{0x3A, 0x0B, 0x2E};
const QColor kPosterGradientMiddle{0x14, 0x12, 0x3A};
const QColor kPosterGradientEnd{0x0B, 0x1A, 0x4A};
const QColor kPosterCoverFill{0x1B, 0x1B, 0x2F};
const QColor kPosterBadge{0xFF, 0x3D, 0x7F};
const QColor kPosterWhite{0xFF, 0xFF, 0xFF};
const QColor kPosterTitle{0xFF, 0xFF, 0xFF, 0xB3};
const QColor kPosterHint{0x9E, 0x9E, 0x9E};
const QColor kPosterAvatarDisc{0x2B, 0x2B, 0x3A};
const QColor kPosterPerson{0xFF, 0xFF, 0xFF, 0xB2};
const QColor kPosterQrDark{0x00, 0x00, 0x00};
const QString kPosterHintText = QStringLiteral("长按识别二维码，进入直播间");
const QString kPosterPersonIcon = QStringLiteral(":/icons/person.svg");
constexpr int kPosterRadius = 16;
constexpr int kPosterCoverHeight = 225;
constexpr int kPosterPad = 14;
constexpr int kPosterBadgeInset = 10;
constexpr int kPosterBadgeHeight = 20;
constexpr int kPosterBadgePad = 8;
constexpr int kPosterBadgePx = 11;
constexpr int kPosterAvatar = 28;
constexpr int kPosterGap = 8;
constexpr int kPosterQrGap = 10;
constexpr int kPosterQrMargin = 4;
constexpr int kPosterQrRadius = 6;
constexpr int kPosterNamePx = 14;
constexpr int kPosterTitlePx = 12;
constexpr qreal kPosterTitleLineHeight = 1.4;
constexpr int kPosterTitleLines = 2;
constexpr int kPosterHintPx = 10;
constexpr qreal kPosterIconShare = 0.6;

// The sheet around it.
const QColor kShareText{0xFF, 0xFF, 0xFF, 0xE6};
const QColor kShareCaption{0xFF, 0xFF, 0xFF, 0xB3};
const QColor kShareCircle{0xFF, 0xFF, 0xFF, 0x1F};
const QColor kShareCirclePressed{0xFF, 0xFF, 0xFF, 0x38};
const QColor kShareToastFill{0x00, 0x00, 0x00, 0xCC};
constexpr int kShareSide = 16;
constexpr int kShareTop = 16;
constexpr int kShareBottom = 24;
constexpr int kShareTitlePx = 16;
constexpr int kShareMessagePx = 14;
constexpr int kShareLoadingHeight = 200;
constexpr int kShareSpinner = 28;
constexpr int kShareActionWidth = 72;
constexpr int kShareCircleSide = 48;
constexpr int kShareIcon = 22;
constexpr int kShareActionSpinner = 20;
constexpr int kShareCaptionGap = 8;
constexpr int kShareCaptionPx = 12;
constexpr int kShareToastPx = 14;
constexpr int kShareToastPadV = 10;
constexpr int kShareToastPadH = 16;
constexpr int kShareToastRadius = 8;
constexpr int kShareToastSide = 32;

// The white box is the code plus a 4 px light margin on each side, so it is 8 px wider than the
// code itself.
constexpr int kPosterQrBox = liveshare::Poster::qrSide + 2 * kPosterQrMargin;
// What is left for the text beside the code: the layout width less both 14 px pads, the code's box
// and the 10 px gap before it. Avatar, name, title and hint all stay within it.
constexpr int kPosterColumnWidth =
    liveshare::Poster::layoutWidth - 2 * kPosterPad - kPosterQrBox - kPosterQrGap;

// 12 px text at 1.4 gives 16.8 px a line. layOut() and paintLayout() both count with this
// fraction, so two lines take 33.6 px and rounding happens once, on the whole column.
qreal posterTitleLineHeight() {
    return kPosterTitlePx * kPosterTitleLineHeight;
}

} // namespace

namespace liveshare {

// ---- Poster

Poster::Poster(const LiveShareInfo& info, QWidget* parent)
    : QWidget(parent)
    , m_host(ShownText::oneLine(info.displayHost(), ShownText::nameChars))
    , m_title(ShownText::oneLine(info.displayTitle(), ShownText::lineChars)) {
    setObjectName(QStringLiteral("liveSharePoster"));
    setAttribute(Qt::WA_TranslucentBackground);
    // The address is only encoded here, never opened.
    m_qr = QrCodes::encode(info.url, QrCodes::Level::medium);
    // Without a code the poster is still built; paintLayout() then leaves the white box empty.
    if (!m_qr) {
        logDebug(kShareTag,
                 QStringLiteral("share address has no QR code (%1 characters)").arg(info.url.size()));
    }
    // The host's avatar stands in only when the cover gives no usable address. A cover that has an
    // address but fails to load does not fall back; it leaves the plain fill.
    std::optional<QString> cover = liveMediaUrl(info.coverUrl);
    if (!cover) {
        cover = liveMediaUrl(info.hostAvatar);
    }
    layOut();
    loadPicture(cover, &m_cover);
    loadPicture(liveMediaUrl(info.hostAvatar), &m_avatar);
}

// Fills `into` at once from a cached picture, or later from the callback. `into` must point at a
// member of this poster, since the callback can write to it long after this call has returned.
void Poster::loadPicture(const std::optional<QString>& address, QImage* into) {
    if (!address || !LivePictureLoad::mayLoad(*address)) {
        return;
    }
    std::optional<QImage> cached =
        LivePictureLoad::request(this, *address, kShareTag, [this, into](const QImage& picture) {
            // A picture that cannot be had leaves the fill or the person icon.
            if (!picture.isNull()) {
                *into = picture;
                update();
            }
        });
    // No update() is needed here: the constructor is the caller, so the first paint is still to
    // come.
    if (cached) {
        *into = *cached;
    }
}

// Breaks the title into at most two lines and derives the poster's height from them. It must run
// before anything reads m_height or m_rowHeight, and again if the title or the font changes.
void Poster::layOut() {
    const QFont titleFont = LiveStyle::font(font(), kPosterTitlePx);
    QTextLayout layout(m_title, titleFont);
    layout.beginLayout();
    m_titleLines.clear();
    while (m_titleLines.size() < kPosterTitleLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(kPosterColumnWidth);
        const QString rest = m_title.mid(line.textStart());
        // The last allowed line takes all the remaining text, not just what the layout would put
        // on it, so that eliding can show that something was cut. A title that needs three lines
        // keeps its first line whole and ends the second with an ellipsis.
        if (m_titleLines.size() == kPosterTitleLines - 1) {
            m_titleLines.append(QFontMetrics(titleFont).elidedText(rest, Qt::ElideRight, kPosterColumnWidth));
        } else {
            m_titleLines.append(m_title.mid(line.textStart(), line.textLength()).trimmed());
        }
    }
    layout.endLayout();
    // Avatar, gap, title lines, gap, hint. With two title lines and a hint 14 px high that is 28 +
    // 8 + 33.6 + 8 + 14 = 91.6. paintLayout() repeats this sum to centre the column, so the two
    // must change together.
    const qreal column = kPosterAvatar + kPosterGap + m_titleLines.size() * posterTitleLineHeight() +
                         kPosterGap + QFontMetrics(LiveStyle::font(font(), kPosterHintPx)).height();
    // Rounded up so the text is not cut (91.6 becomes 92), and never lower than the code's box
    // beside it.
    m_rowHeight = std::max(int(std::ceil(column)), kPosterQrBox);
    // A row of 110 px, for example, makes a poster of 225 + 14 + 110 + 14 = 363 px.
    m_height = kPosterCoverHeight + kPosterPad + m_rowHeight + kPosterPad;
    // Applies the new height to the widget's fixed size while keeping the current scale.
    setShownScale(m_scale);
}

// Changes only the size on screen: the layout keeps its own units and paintEvent() scales the
// painter. The lower bound of 0.1 keeps the widget from vanishing in a tiny window, and rounding
// up keeps the last partial pixel inside it.
void Poster::setShownScale(qreal scale) {
    m_scale = std::clamp(scale, 0.1, 1.0);
    setFixedSize(int(std::ceil(layoutWidth * m_scale)), int(std::ceil(m_height * m_scale)));
    update();
}

void Poster::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.scale(m_scale, m_scale);
    paintLayout(p);
}

// Draws the whole poster in layout units and never looks at m_scale, so the result depends only on
// the painter it is given. The painter's state is saved first and restored at the end, which also
// undoes the clip and the render hints.
void Poster::paintLayout(QPainter& p) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card(0, 0, layoutWidth, m_height);
    QPainterPath outline;
    outline.addRoundedRect(card, kPosterRadius, kPosterRadius);
    // Everything drawn after this is cut to the rounded card, which is how the square cover gets
    // its round upper corners.
    p.setClipPath(outline);
    QLinearGradient ground(card.topLeft(), card.bottomRight());
    ground.setColorAt(0, kPosterGradientStart);
    ground.setColorAt(0.5, kPosterGradientMiddle);
    ground.setColorAt(1, kPosterGradientEnd);
    p.fillRect(card, ground);

    const QRectF cover(0, 0, layoutWidth, kPosterCoverHeight);
    // The fill goes under the picture, so it shows while the cover loads and stays if none
    // arrives.
    p.fillRect(cover, kPosterCoverFill);
    if (!m_cover.isNull()) {
        p.drawImage(cover, m_cover, coverSource(m_cover.size(), cover.size()));
    }
    const QFont badgeFont = LiveStyle::font(font(), kPosterBadgePx, QFont::Bold);
    const QString badgeText = QStringLiteral("LIVE");
    // The badge grows with its text: the measured width plus 8 px on either side. Half its height
    // as the radius makes it a pill.
    const QRectF badge(kPosterBadgeInset, kPosterBadgeInset,
                       QFontMetrics(badgeFont).horizontalAdvance(badgeText) + 2 * kPosterBadgePad,
                       kPosterBadgeHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(kPosterBadge);
    p.drawRoundedRect(badge, kPosterBadgeHeight / 2.0, kPosterBadgeHeight / 2.0);
    p.setFont(badgeFont);
    p.setPen(kPosterWhite);
    p.drawText(badge, Qt::AlignCenter, badgeText);

    const int rowTop = kPosterCoverHeight + kPosterPad;
    const qreal columnHeight = kPosterAvatar + kPosterGap + m_titleLines.size() * posterTitleLineHeight() +
                               kPosterGap + QFontMetrics(LiveStyle::font(font(), kPosterHintPx)).height();
    // Centres the text column in the row: a column of 91.6 px in a row of 110 starts 9.2 px down.
    // From here y moves down past each part as it is drawn.
    qreal y = rowTop + (m_rowHeight - columnHeight) / 2;

    const QRectF avatar(kPosterPad, y, kPosterAvatar, kPosterAvatar);
    QPainterPath disc;
    disc.addEllipse(avatar);
    p.fillPath(disc, kPosterAvatarDisc);
    if (!m_avatar.isNull()) {
        p.save();
        // Intersecting keeps the card's own clip in force, and the inner save and restore drop the
        // disc's clip before the name is drawn.
        p.setClipPath(disc, Qt::IntersectClip);
        p.drawImage(avatar, m_avatar, coverSource(m_avatar.size(), avatar.size()));
        p.restore();
    } else {
        // 28 * 0.6 is 16.8, cut to a 16 px icon.
        const int icon = int(kPosterAvatar * kPosterIconShare);
        // The ratio comes from the device being painted on, not from this widget, because the
        // painter may belong to a picture with another pixel ratio.
        const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        p.drawPixmap(QPointF(avatar.center().x() - icon / 2.0, avatar.center().y() - icon / 2.0),
                     cachedSvgIconPixmap(kPosterPersonIcon, icon, kPosterPerson, ratio));
    }
    const QFont nameFont = LiveStyle::font(font(), kPosterNamePx, QFont::DemiBold);
    // The name starts at 14 + 28 + 8 = 50 px and shares the avatar's height, so both are centred
    // on one line.
    const qreal nameLeft = kPosterPad + kPosterAvatar + kPosterGap;
    const qreal columnRight = kPosterPad + kPosterColumnWidth;
    p.setFont(nameFont);
    p.setPen(kPosterWhite);
    p.drawText(QRectF(nameLeft, y, columnRight - nameLeft, kPosterAvatar), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(nameFont).elidedText(m_host, Qt::ElideRight, int(columnRight - nameLeft)));
    y += kPosterAvatar + kPosterGap;

    p.setFont(LiveStyle::font(font(), kPosterTitlePx));
    p.setPen(kPosterTitle);
    for (const QString& line : m_titleLines) {
        p.drawText(QRectF(kPosterPad, y, kPosterColumnWidth, posterTitleLineHeight()),
                   Qt::AlignLeft | Qt::AlignVCenter, line);
        y += posterTitleLineHeight();
    }
    y += kPosterGap;
    const QFont hintFont = LiveStyle::font(font(), kPosterHintPx);
    p.setFont(hintFont);
    p.setPen(kPosterHint);
    p.drawText(QRectF(kPosterPad, y, kPosterColumnWidth, QFontMetrics(hintFont).height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(hintFont).elidedText(kPosterHintText, Qt::ElideRight, kPosterColumnWidth));

    // Whole-number coordinates on purpose: the module edges below are counted from this box.
    const QRect box(layoutWidth - kPosterPad - kPosterQrBox, rowTop + (m_rowHeight - kPosterQrBox) / 2,
                    kPosterQrBox, kPosterQrBox);
    p.setPen(Qt::NoPen);
    p.setBrush(kPosterWhite);
    p.drawRoundedRect(box, kPosterQrRadius, kPosterQrRadius);
    // The size check also guards the division by the module count in `edge`.
    if (m_qr && m_qr->size > 0) {
        // Whole-pixel module edges keep the code sharp for a camera.
        p.setRenderHint(QPainter::Antialiasing, false);
        const int left = box.left() + kPosterQrMargin;
        const int top = box.top() + kPosterQrMargin;
        // Maps a module index to a pixel offset by rounding each edge, not the module's width, so
        // neighbours share an edge and no gap or drift builds up. With a side of 100 px and 29
        // modules the edges are 0, 3, 7, 10, 14: modules are 3 or 4 px wide and the last edge is
        // exactly 100.
        const auto edge = [&](int i) { return int(std::lround(double(i) * qrSide / m_qr->size)); };
        for (int row = 0; row < m_qr->size; ++row) {
            for (int col = 0; col < m_qr->size; ++col) {
                if (m_qr->dark(col, row)) {
                    // QRect built from two corners includes the second one, hence the -1 on the
                    // right and bottom edges.
                    p.fillRect(QRect(QPoint(left + edge(col), top + edge(row)),
                                     QPoint(left + edge(col + 1) - 1, top + edge(row + 1) - 1)),
                               kPosterQrDark);
                }
            }
        }
    }
    p.restore();
}

// ---- ShareAction

ShareAction::ShareAction(const QString& iconPath, const QString& caption, QWidget* parent)
    : QWidget(parent)
    , m_iconPath(iconPath)
    , m_caption(caption) {
    // The circle sits on top and one line of caption below it; the height follows the font, so a
    // larger caption font is not cut off.
    setFixedSize(kShareActionWidth, kShareCircleSide + kShareCaptionGap +
                                        QFontMetrics(LiveStyle::font(font(), kShareCaptionPx)).height());
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(caption);
    m_spinner = new ProgressRing(kShareActionSpinner, 2, this);
    m_spinner->setColor(kShareText);
    // Centres the ring in the circle, not in the whole widget: 26 px from the left and 14 px from
    // the top.
    m_spinner->move((kShareActionWidth - kShareActionSpinner) / 2,
                    (kShareCircleSide - kShareActionSpinner) / 2);
    m_spinner->hide();
}

// Swaps the icon for the ring: paintEvent() leaves the icon out while m_running is set. It does
// not block taps; ShareSheetView::run() drops those.
void ShareAction::setRunning(bool running) {
    if (running == m_running) {
        return;
    }
    m_running = running;
    m_spinner->setVisible(running);
    update();
}

void ShareAction::mousePressEvent(QMouseEvent* event) {
    // Pressing another button while the left one is held clears the flag, which cancels the tap.
    m_pressed = event->button() == Qt::LeftButton;
    update();
}

void ShareAction::mouseReleaseEvent(QMouseEvent* event) {
    // A tap needs both press and release of the left button, with the release still inside the
    // widget, so dragging off cancels it.
    const bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->pos());
    m_pressed = false;
    update();
    if (tapped) {
        // Emitted last, after the pressed state is cleared, so nothing here touches the widget
        // once the handlers have run.
        Q_EMIT clicked();
    }
}

void ShareAction::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle((width() - kShareCircleSide) / 2.0, 0, kShareCircleSide, kShareCircleSide);
    p.setPen(Qt::NoPen);
    p.setBrush(m_pressed ? kShareCirclePressed : kShareCircle);
    p.drawEllipse(circle);
    if (!m_running) {
        p.drawPixmap(QPointF(circle.center().x() - kShareIcon / 2.0, circle.center().y() - kShareIcon / 2.0),
                     cachedSvgIconPixmap(m_iconPath, kShareIcon, kShareText, devicePixelRatioF()));
    }
    const QFont captionFont = LiveStyle::font(font(), kShareCaptionPx);
    p.setFont(captionFont);
    p.setPen(kShareCaption);
    p.drawText(QRectF(0, kShareCircleSide + kShareCaptionGap, width(), QFontMetrics(captionFont).height()),
               Qt::AlignHCenter | Qt::AlignTop,
               QFontMetrics(captionFont).elidedText(m_caption, Qt::ElideRight, width()));
}

// ---- ShareSheetView

ShareSheetView::ShareSheetView(qint64 roomId, QWidget* parent)
    : QWidget(parent)
    , m_roomId(roomId)
    , m_toastTimer(Clock::instance().createTimer(this)) {
    setObjectName(QStringLiteral("liveShareSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kShareSide, kShareTop, kShareSide, kShareBottom);
    column->setSpacing(kShareSide);
    QLabel* title =
        liveSheetLabel(QStringLiteral("分享直播间"), kShareTitlePx, kShareText, this, QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);

    m_body = new QWidget(this);
    // Keeps room for the ring or the failure text while there is no poster; showInfo() takes this
    // minimum away again.
    m_body->setMinimumHeight(kShareLoadingHeight);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(kShareSide);
    m_spinner = new ProgressRing(kShareSpinner, 2, m_body);
    m_spinner->setColor(kShareText);
    body->addWidget(m_spinner, 1, Qt::AlignCenter);
    m_message = liveSheetLabel(QString(), kShareMessagePx, kShareCaption, m_body);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->hide();
    body->addWidget(m_message, 1);
    column->addWidget(m_body);

    m_toast = liveSheetLabel(QString(), kShareToastPx, kShareText, this);
    m_toast->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: %3px;")
                               .arg(cssColor(kShareText), cssColor(kShareToastFill))
                               .arg(kShareToastRadius));
    m_toast->setContentsMargins(kShareToastPadH, kShareToastPadV, kShareToastPadH, kShareToastPadV);
    m_toast->setAlignment(Qt::AlignCenter);
    m_toast->setWordWrap(true);
    // The toast lets taps through to what lies under it.
    m_toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_toast->hide();

    m_toastTimer->setSingleShot(true);
    connect(m_toastTimer, &ClockTimer::timeout, this, [this] {
        // The timer can fire while the sheet is already closing; the toast is then left as it is.
        if (!shown()) {
            return;
        }
        m_toastText.reset();
        m_toast->hide();
    });
}

// A view placed outside a bottom sheet counts as shown. Inside one, a sheet that has finished may
// still exist as an object, so checking a QPointer alone does not replace this test.
bool ShareSheetView::shown() const {
    const BottomSheet* sheet = BottomSheet::of(this);
    return !sheet || !sheet->isFinished();
}

ShareAction* ShareSheetView::action(const QString& caption) const {
    for (ShareAction* candidate : m_actions) {
        if (candidate->caption() == caption) {
            return candidate;
        }
    }
    return nullptr;
}

// The sheet's panel in screen coordinates, or the view itself outside a sheet, handed to the
// platform's share call as its place of origin. Empty when there is no panel or it has no size
// yet.
QRect ShareSheetView::shareOrigin() const {
    const QWidget* sheet = BottomSheet::of(this) ? BottomSheet::of(this)->panel() : this;
    if (!sheet || sheet->size().isEmpty()) {
        return {};
    }
    return {sheet->mapToGlobal(QPoint(0, 0)), sheet->size()};
}

void ShareSheetView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown more than once, for instance after its window was hidden. The flag
    // lets only the first show start the load, so a failed load is not tried again either.
    if (!m_loadStarted) {
        m_loadStarted = true;
        spawnDetached(this, load(), kShareTag);
    }
}

void ShareSheetView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitPoster();
    placeToast();
}

QCoro::Task<> ShareSheetView::load() {
    // `this` may be gone after the wait, so from there on members are reached through this
    // pointer, and only after it has been checked.
    QPointer self(this);
    std::optional<LiveShareInfo> loaded;
    std::optional<QString> failure;
    try {
        PageWait<LiveShareInfo> loading = whilePageLives(this, LiveApi::shareInfo(m_roomId));
        loaded = co_await std::move(loading);
    } catch (...) {
        failure = shownFailureText(std::current_exception());
        // The log gets the full text; the label further down gets one cut to the message limit.
        logDebug(kShareTag, QStringLiteral("share info: ") + *failure);
    }
    // Data that arrives after the sheet closed has nowhere to go.
    if (!self || !self->shown()) {
        co_return;
    }
    self->m_spinner->hide();
    // Either `loaded` or `failure` is set by now, never both, which makes it valid to dereference
    // `failure` here.
    if (!loaded) {
        self->m_error = ShownText::cut(*failure, ShownText::messageChars);
        self->m_message->setText(*self->m_error);
        self->m_message->show();
        co_return;
    }
    self->m_info = std::move(*loaded);
    // m_info has to be set first: showInfo() builds the poster from it and the actions read it
    // later.
    self->showInfo();
}

// Turns the loading body into the poster and its row of actions. Called once, after a successful
// load; a second call would add a second poster and more buttons.
void ShareSheetView::showInfo() {
    auto* body = static_cast<QVBoxLayout*>(m_body->layout());
    m_body->setMinimumHeight(0);
    m_poster = new Poster(*m_info, m_body);
    body->addWidget(m_poster, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Ties each button to the member coroutine it starts. The key names the action in the log and
    // marks which button shows the ring.
    struct Entry {
        const char* key;
        QString icon;
        QString caption;
        Work work;
    };
    const Entry entries[] = {
        {"copy", QStringLiteral(":/icons/link.svg"), QStringLiteral("复制链接"), &ShareSheetView::copyLink},
        {"shareLink", QStringLiteral(":/icons/share.svg"), QStringLiteral("分享链接"),
         &ShareSheetView::shareLink},
        {"savePoster", QStringLiteral(":/icons/download.svg"), QStringLiteral("保存海报"),
         &ShareSheetView::savePoster},
        {"sharePoster", QStringLiteral(":/icons/image.svg"), QStringLiteral("分享海报"),
         &ShareSheetView::sharePoster},
    };
    // Stretches before, between and after the buttons share the spare width equally. In a body 343
    // px wide, four buttons of 72 px leave 55 px, so each of the five stretches gets 11 px.
    row->addStretch(1);
    for (const Entry& entry : entries) {
        auto* button = new ShareAction(entry.icon, entry.caption, m_body);
        const QString key = QString::fromLatin1(entry.key);
        const Work work = entry.work;
        // Key and work are captured by value, since the table they come from ends with this
        // function.
        connect(button, &ShareAction::clicked, this, [this, key, work] { run(key, work); });
        // m_actions and m_actionKeys run in parallel: showRunning() looks up a button's key by its
        // index, so both must be appended together.
        m_actions.append(button);
        m_actionKeys.append(key);
        row->addWidget(button);
        row->addStretch(1);
    }
    body->addLayout(row);
    fitPoster();
    m_toast->raise();
}

// Also called by resizeEvent() before the data has arrived, when there is no poster yet.
void ShareSheetView::fitPoster() {
    if (!m_poster) {
        return;
    }
    // Taller than half the window: shown smaller as a whole, saved at full size all the same.
    const qreal half = window() ? window()->height() / 2.0 : 0;
    const qreal tall = m_poster->layoutSize().height();
    // A window 600 px high allows 300 px, so a poster of 400 px is shown at 0.75. One that already
    // fits, or a window without height, gives 1.0; the poster is never enlarged.
    m_poster->setShownScale(half > 0 && tall > half ? half / tall : 1.0);
}

void ShareSheetView::placeToast() {
    // Resizes of the view come here too, so a hidden toast is skipped; toast() shows the label
    // before it calls this.
    if (!m_toast->isVisible()) {
        return;
    }
    // One line when it fits, wrapped within the sheet otherwise.
    const int widest = std::max(1, width() - 2 * kShareToastSide);
    const int natural =
        QFontMetrics(m_toast->font()).horizontalAdvance(m_toast->text()) + 2 * kShareToastPadH + 1;
    const int wide = std::min(widest, natural);
    m_toast->resize(wide, m_toast->heightForWidth(wide));
    m_toast->move((width() - m_toast->width()) / 2, (height() - m_toast->height()) / 2);
    m_toast->raise();
}

void ShareSheetView::run(const QString& key, Work work) {
    // One action at a time: a tap while another runs is dropped.
    if (m_running) {
        return;
    }
    // A QCoro task starts running as soon as it is called, so m_running is already set when this
    // line returns and the next tap is dropped.
    spawnDetached(this, runFlow(key, work), kShareTag);
}

void ShareSheetView::showRunning() {
    for (int i = 0; i < m_actions.size(); ++i) {
        // m_running is empty when nothing runs; it then equals no key and every button shows its
        // icon.
        m_actions[i]->setRunning(m_running == m_actionKeys.value(i));
    }
}

// Runs one action from start to end. The key is taken by value because the coroutine outlives the
// call that passed it.
QCoro::Task<> ShareSheetView::runFlow(QString key, Work work) {
    QPointer self(this);
    m_running = key;
    showRunning();
    std::optional<QString> failure;
    try {
        // Calling the member pointer starts the action. Whatever it throws, before or after its
        // first wait, surfaces at the await inside this try block, so an action can report a
        // failure simply by throwing.
        PageWait<> working = whilePageLives(this, (this->*work)());
        co_await std::move(working);
    } catch (...) {
        failure = shownFailureText(std::current_exception());
        logDebug(kShareTag, key + QStringLiteral(": ") + *failure);
    }
    // With the sheet closed, m_running stays set; there is nobody left to tap another button.
    if (!self || !self->shown()) {
        co_return;
    }
    if (failure) {
        self->toast(ShownText::cut(*failure, ShownText::messageChars));
    }
    // Cleared after success and failure alike; without this the sheet would accept no further
    // action.
    self->m_running.reset();
    self->showRunning();
}

void ShareSheetView::toast(const QString& text) {
    if (!shown()) {
        return;
    }
    // A new text replaces the last one and has its own full time.
    m_toastTimer->stop();
    m_toastText = text;
    m_toast->setText(text);
    m_toast->show();
    placeToast();
    m_toastTimer->start(toastMs);
}

// Nothing is awaited here; the co_return makes it a coroutine, so it fits the same Work type as
// the actions that do wait. m_info is set, as the buttons appear only after the load.
QCoro::Task<> ShareSheetView::copyLink() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(m_info->shareText());
    }
    toast(QStringLiteral("链接已复制，快去分享吧"));
    co_return;
}

QCoro::Task<> ShareSheetView::shareLink() {
    const ShareSheet::Result result =
        ShareSheet::instance().shareText(m_info->shareText(), m_info->displayTitle(), shareOrigin());
    // Only the copying outcome gets a toast, telling the user to paste the text; in other cases
    // nothing is shown.
    if (result.copied) {
        toast(kShareCopiedForSharing);
    }
    co_return;
}

QCoro::Task<> ShareSheetView::savePoster() {
    QPointer self(this);
    // The room id as a number: nothing from the service goes into the path.
    const QString fileName = QStringLiteral("live_%1_%2.png").arg(m_roomId).arg(Clock::instance().nowMs());
    // The current time in milliseconds is part of the name, so saving again makes another file
    // instead of reusing the first name.
    PageWait<bool> saving = whilePageLives(this, QrSaveHelper::saveQrCodeToDownloads(m_poster, fileName));
    const bool saved = co_await std::move(saving);
    // Checking that the view exists is enough here, because toast() itself does nothing on a
    // closed sheet.
    if (!self) {
        co_return;
    }
    self->toast(saved ? QStringLiteral("海报已保存到下载目录") : QStringLiteral("保存失败，请检查相册权限"));
}

namespace {

// The shared poster's folder: made owner-only under an unpredictable name, since a fixed name in the shared
// temporary folder could be taken first by another account. Made again when the temporary folder moved or
// the folder went; removed when the process ends.
QString privateShareFolder() {
    // Kept for the whole process, so later posters reuse the folder; QTemporaryDir deletes it when
    // the object is destroyed.
    static std::unique_ptr<QTemporaryDir> folder;
    const QString parent = QDir::tempPath();
    // Checked on every call: the folder must have been created, must still be a directory, and
    // must lie directly in the current temporary folder.
    if (!folder || !folder->isValid() || !QFileInfo(folder->path()).isDir() ||
        QFileInfo(folder->path()).absolutePath() != QFileInfo(parent).absoluteFilePath()) {
        // Replacing the pointer destroys the previous QTemporaryDir, which removes the old folder
        // and any posters left in it.
        folder = std::make_unique<QTemporaryDir>(QDir(parent).filePath(QStringLiteral("pelora-share-XXXXXX")));
    }
    // An empty string means no folder could be made; the caller must check for it before building
    // a path.
    return folder->isValid() ? folder->path() : QString();
}

} // namespace

// Renders the poster, writes it to a file and hands that file to the platform's share call. Each
// failing step throws, and runFlow() shows the failure.
QCoro::Task<> ShareSheetView::sharePoster() {
    QPointer self(this);
    // Rendering comes before the wait because it needs the poster widget; the worker below gets
    // only the finished bytes.
    const std::optional<QByteArray> bytes = QrSaveHelper::renderQrToBytes(m_poster, 1.0);
    if (!bytes || bytes->isEmpty()) {
        throw std::runtime_error(kShareRenderFailed.toStdString());
    }
    const QString folder = privateShareFolder();
    if (folder.isEmpty()) {
        logDebug(kShareTag, QStringLiteral("no private folder for the poster"));
        throw std::runtime_error(kShareRenderFailed.toStdString());
    }
    // One file per room, replaced by its next poster.
    const QString path = QDir(folder).filePath(QStringLiteral("live_share_%1.png").arg(m_roomId));
    // Shared ownership lets the worker set the result even if this coroutine has ended by then. It
    // is read only after the await, once the worker is done.
    auto written = std::make_shared<bool>(false);
    PageWait<> writing = whilePageLives(this, runOnWorker([bytes = *bytes, path, written] {
        // QSaveFile writes to a temporary file and moves it into place on commit(). A short write
        // or a failed commit therefore leaves any earlier poster at this path untouched.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) {
            *written = true;
        } else {
            logDebug(kShareTag, QStringLiteral("poster not written: ") + file.errorString());
        }
    }));
    co_await std::move(writing);
    // A sheet closed meanwhile shares nothing.
    if (!self || !self->shown()) {
        co_return;
    }
    if (!*written) {
        throw std::runtime_error(kShareRenderFailed.toStdString());
    }
    const ShareSheet::Result result =
        ShareSheet::instance().shareFiles({path}, self->m_info->shareText(), self->shareOrigin());
    if (result.copied) {
        self->toast(kShareCopiedForSharing);
    }
}

} // namespace liveshare

// Opens the sheet over `context` and finishes when it closes. Without a context or with a room id
// that is not positive it returns at once and shows nothing.
QCoro::Task<> showLiveShareSheet(QWidget* context, qint64 roomId) {
    if (!context || roomId <= 0) {
        co_return;
    }
    auto* content = new liveshare::ShareSheetView(roomId);
    PageWait<std::optional<int>> showing =
        whilePageLives(context, BottomSheet::showLive(context, content, LiveSheetStyle{}));
    // Every action finished or was dropped with the sheet: how it closed tells nothing.
    const std::optional<int> closed = co_await std::move(showing);
    (void)closed;
}
