/*
 * Shows one seat as a stack: placeholder at the bottom, the borrowed view over it, then label and
 * mic badge. SeatTile passes each seat change down to these children and places them again, since
 * the label's height depends on its rows. The view counts as the tile's own only while its parent
 * is this tile, so that test guards each use. The placeholder gathers an avatar and a target size,
 * which arrive independently, and asks for a blurred cover once it has both.
 */
#include "widgets/live/live_seat_tile.h"

#include "live/live_format.h"
#include "utils/blurred_pictures.h"
#include "utils/shown_text.h"
#include "widgets/live/live_picture_load.h"
#include "widgets/live/live_style.h"
#include "widgets/svg_icon.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

const QColor kSeatNavy(0x14, 0x1A, 0x33);
const QColor kSeatVeil(0, 0, 0, 102);            // black at 40 %
const QColor kSeatDisc(0x5E, 0x58, 0x78);        // grey-violet
const QColor kSeatSoftWhite(255, 255, 255, 179); // white at 70 %
const QColor kSeatWhite(Qt::white);
const QColor kSeatShadeBottom(0, 0, 0, 153); // black at 60 %
const QColor kSeatTextShadow(0, 0, 0, 140);
const QColor kSeatBadgeGround(0, 0, 0, 128); // black at 50 %
const QColor kSeatOpponentTeam(0x2E, 0x7C, 0xF6);
const QString kSeatCameraOff = QStringLiteral("摄像头已关闭");
const QString kSeatConnecting = QStringLiteral("画面连接中…");
const QString kSeatSelfText = QStringLiteral("本方");
const QString kSeatOpponentText = QStringLiteral("对手");
const QString kSeatScoreSuffix = QStringLiteral("PK值");
const QString kSeatPersonIcon = QStringLiteral(":/icons/person.svg");
const QString kSeatTag = QStringLiteral("[LiveView]");
constexpr qreal kSeatPersonShare = 0.55;
constexpr int kSeatAvatarPixels = 192; // the disc's picture, enough for the largest disc on a 2x screen
constexpr int kSeatBadgePadX = 5;
constexpr int kSeatBadgePadY = 1;
constexpr qreal kSeatBadgeRadius = 4;

void drawShadowedText(QPainter& p, const QRect& box, int flags, const QString& text) {
    p.setPen(kSeatTextShadow);
    p.drawText(box.translated(0, 1), flags, text);
    p.setPen(kSeatWhite);
    p.drawText(box, flags, text);
}

} // namespace

// ---- SeatTile

SeatTile::SeatTile(const LiveStreamSeat& seat, QWidget* parent)
    : QWidget(parent)
    , m_seat(seat) {
    setObjectName(QStringLiteral("seat_") + seat.streamId);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Siblings stack in creation order, so the placeholder must come first; setView() slips the
    // view in above it by placing it right under the label.
    m_placeholder = new SeatPlaceholder(this);
    m_label = new SeatLabel(this);
    m_micBadge = new RoundIcon(this);
    m_placeholder->setSeat(liveMediaUrl(seat.avatar).value_or(QString()), seat.cameraOff);
    m_label->setSeat(seat, false);
    m_label->hide();
    m_micBadge->setVisible(seat.micOff);
    arrange();
}

SeatTile::~SeatTile() {
    handBackView();
}

void SeatTile::setSeat(const LiveStreamSeat& seat, bool multiSeat, bool rightHalf) {
    if (seat == m_seat && multiSeat == m_multiSeat && rightHalf == m_rightHalf) {
        return;
    }
    m_seat = seat;
    m_multiSeat = multiSeat;
    m_rightHalf = rightHalf;
    m_placeholder->setSeat(liveMediaUrl(seat.avatar).value_or(QString()), seat.cameraOff);
    m_label->setSeat(seat, rightHalf);
    m_label->setVisible(multiSeat);
    m_micBadge->setVisible(seat.micOff);
    if (m_view && m_view->parentWidget() == this) {
        m_view->setVisible(!seat.cameraOff);
    }
    arrange();
}

void SeatTile::setView(QWidget* view) {
    // The second test takes the same view back after another tile borrowed it; handBackView() then
    // only forgets the pointer. A null view just hands back the current one.
    if (view != m_view || (m_view && m_view->parentWidget() != this)) {
        handBackView();
        m_view = view;
        if (view) {
            view->setParent(this);
            view->setGeometry(rect());
            view->stackUnder(m_label);
        }
    }
    if (m_view) {
        // Reparenting hides a widget, so it has to be shown again here. The stored seat decides,
        // so setSeat() and setView() may come in either order.
        m_view->setVisible(!m_seat.cameraOff);
    }
}

void SeatTile::setTargetSize(QSize size) {
    m_placeholder->setTargetSize(size);
}

void SeatTile::handBackView() {
    // A view another tile has taken since is that tile's to hand back.
    if (m_view && m_view->parentWidget() == this) {
        m_view->hide();
        // Without a parent the view is a window of its own; it stays hidden until a new holder
        // shows it.
        m_view->setParent(nullptr);
    }
    m_view = nullptr;
}

bool SeatTile::viewShown() const {
    // isHidden() tells the view's own state, so this can be true while the tile itself is not on
    // screen.
    return m_view && m_view->parentWidget() == this && !m_view->isHidden();
}

void SeatTile::resizeEvent(QResizeEvent*) {
    arrange();
}

void SeatTile::arrange() {
    m_placeholder->setGeometry(rect());
    if (m_view && m_view->parentWidget() == this) {
        m_view->setGeometry(rect());
    }
    // neededHeight() runs before the label has its new width, which works because the content's
    // height does not depend on it. A tile shorter than 56 px gives the label its whole height.
    const int labelHeight = qMin(height(), m_label->neededHeight());
    m_label->setGeometry(0, height() - labelHeight, width(), labelHeight);
    m_micBadge->move(width() - RoundIcon::inset - RoundIcon::diameter, RoundIcon::inset);
}

// ---- SeatPlaceholder

SeatPlaceholder::SeatPlaceholder(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt does not clear the widget first, so paintEvent() must cover the whole rect; its navy fill
    // does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // cover() may have nothing to return yet; the signal with this avatar's key is the cue to ask
    // again. With `this` as context the connection ends with the placeholder.
    connect(&BlurredPictures::instance(), &BlurredPictures::ready, this, [this](const QString& key) {
        if (key == m_url) {
            askCover();
        }
    });
}

void SeatPlaceholder::setSeat(const QString& avatarUrl, bool cameraOff) {
    if (avatarUrl != m_url) {
        m_url = avatarUrl;
        m_picture = QImage();
        m_avatar = QImage();
        m_cover = QImage();
        // Without this reset askCover() would take the new avatar's cover as already made.
        m_coverSize = QSize();
        // Must rise before loadAvatar() copies it, or answers for the old avatar would still
        // match.
        ++m_loadSerial;
        loadAvatar();
        update();
    }
    if (cameraOff != m_cameraOff) {
        m_cameraOff = cameraOff;
        update();
    }
}

void SeatPlaceholder::setTargetSize(QSize size) {
    // Sizes on the same step count as one, so a small change of the tile asks for no new blur.
    size = BlurredPictures::steppedSize(size);
    if (size == m_targetSize) {
        return;
    }
    m_targetSize = size;
    askCover();
}

void SeatPlaceholder::loadAvatar() {
    const quint64 serial = m_loadSerial;
    // The picture comes back at once or later through the callback. The serial, not the address,
    // marks a late answer: after avatars A, B and A again, the first answer carries 1 against a
    // current 3 and is dropped.
    std::optional<QImage> cached =
        LivePictureLoad::request(this, m_url, kSeatTag, [this, serial](const QImage& picture) {
            // A picture that fails to load shows nothing; one for an avatar since replaced is dropped.
            if (m_loadSerial == serial) {
                avatarLoaded(picture);
            }
        });
    if (cached) {
        avatarLoaded(*cached);
    }
}

void SeatPlaceholder::avatarLoaded(const QImage& picture) {
    if (picture.isNull()) {
        return;
    }
    m_picture = picture;
    // Aligning to whole pixels can push the square past the picture's edge, and QImage::copy()
    // would fill that part with blank pixels, hence the intersection. The cut may end a pixel off
    // square, so the scaling ignores the ratio.
    const QRect square =
        coverSource(picture.size(), QSizeF(1, 1)).toAlignedRect().intersected(picture.rect());
    m_avatar = picture.copy(square).scaled(kSeatAvatarPixels, kSeatAvatarPixels, Qt::IgnoreAspectRatio,
                                           Qt::SmoothTransformation);
    askCover();
    update();
}

void SeatPlaceholder::askCover() {
    // Picture and target size arrive in either order; the first to come stops here and the second
    // goes on. m_coverSize moves only with a finished cover, so an unanswered request is made
    // again on ready().
    if (m_picture.isNull() || m_targetSize.isEmpty() || m_coverSize == m_targetSize) {
        return;
    }
    // The cover made for an earlier size keeps showing, stretched, until this one is made.
    if (std::optional<QImage> cover =
            BlurredPictures::instance().cover(m_url, m_picture, m_targetSize, blurRadius)) {
        m_cover = *cover;
        m_coverSize = m_targetSize;
        update();
    }
}

qreal SeatPlaceholder::discDiameter(QSizeF tile) {
    // The shorter side decides: 200 px gives 64, 100 px gives 32 raised to 36, 400 px gives 128
    // cut to 96.
    return std::clamp(discShare * qMin(tile.width(), tile.height()), minDisc, maxDisc);
}

QString SeatPlaceholder::text() const {
    // A tile 76 px high has a disc of 36 and no text, as 36 + 40 is not exceeded; at 77 px the
    // line appears.
    if (height() <= discDiameter(size()) + textRoom) {
        return {};
    }
    return m_cameraOff ? kSeatCameraOff : kSeatConnecting;
}

QRectF SeatPlaceholder::discRect() const {
    const qreal d = discDiameter(size());
    const qreal textHeight =
        text().isEmpty() ? 0 : textGap + QFontMetricsF(LiveStyle::font(font(), textPx)).height();
    // Disc, gap and text are centred as one block: a 200 px square tile with a 16 px line puts the
    // disc's top at (200 - 64 - 24) / 2 = 56.
    const qreal top = (height() - d - textHeight) / 2;
    return QRectF((width() - d) / 2, top, d, d);
}

void SeatPlaceholder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), kSeatNavy);
    if (!m_cover.isNull()) {
        p.drawImage(QRectF(rect()), m_cover, coverSource(m_cover.size(), size()));
    }
    p.fillRect(rect(), kSeatVeil);

    const QRectF disc = discRect();
    QPainterPath round;
    round.addEllipse(disc);
    p.fillPath(round, kSeatDisc);
    if (!m_avatar.isNull()) {
        // The clip has to be undone afterwards, or the text below the disc would be cut away.
        p.save();
        p.setClipPath(round);
        p.drawImage(disc, m_avatar);
        p.restore();
    } else {
        const int iconSize = qMax(1, qRound(disc.width() * kSeatPersonShare));
        const QPixmap& icon =
            cachedSvgIconPixmap(kSeatPersonIcon, iconSize, kSeatSoftWhite, devicePixelRatioF());
        // The pixmap counts device pixels; divided by its ratio, 70 px at 2x is drawn as 35.
        const QSizeF shown = QSizeF(icon.size()) / icon.devicePixelRatio();
        p.drawPixmap(QRectF(disc.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), icon,
                     QRectF(icon.rect()));
    }

    const QString line = text();
    if (!line.isEmpty()) {
        p.setFont(LiveStyle::font(font(), textPx));
        p.setPen(kSeatSoftWhite);
        const QRectF below(0, disc.bottom() + textGap, width(), height() - disc.bottom() - textGap);
        p.drawText(below, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, line);
    }
}

// ---- SeatLabel

SeatLabel::SeatLabel(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SeatLabel::setSeat(const LiveStreamSeat& seat, bool rightAligned) {
    const QString name = ShownText::oneLine(seat.name, ShownText::nameChars);
    // Compares only what is drawn, so a change elsewhere in the seat causes no repaint.
    if (seat.team == m_team && name == m_name && seat.score == m_score && rightAligned == m_rightAligned) {
        return;
    }
    m_team = seat.team;
    m_name = name;
    m_score = seat.score;
    m_rightAligned = rightAligned;
    update();
}

QString SeatLabel::badgeText() const {
    switch (m_team) {
    case LiveSeatTeam::Self:
        return kSeatSelfText;
    case LiveSeatTeam::Opponent:
        return kSeatOpponentText;
    case LiveSeatTeam::None:
        break;
    }
    return {};
}

QString SeatLabel::scoreText() const {
    // A score of 0 is still shown; only a missing one leaves the row out.
    return m_score ? QString::number(*m_score) + kSeatScoreSuffix : QString();
}

// Adds up the rows as paintEvent() lays them out, with a gap only between badge and name. The two
// must change together, or the last row would leave the rect. Only the width is capped.
QSize SeatLabel::contentSize() const {
    const int maxWidth = qMax(0, width() - 2 * inset);
    const auto advance = [](const QFont& font, const QString& text) {
        return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
    };
    int w = 0;
    int h = 0;
    const QString badge = badgeText();
    if (!badge.isEmpty()) {
        const QFont font = LiveStyle::font(this->font(), badgePx, QFont::DemiBold);
        w = qMax(w, advance(font, badge) + 2 * kSeatBadgePadX);
        h += QFontMetrics(font).height() + 2 * kSeatBadgePadY;
    }
    if (!m_name.isEmpty()) {
        const QFont font = LiveStyle::font(this->font(), namePx, QFont::DemiBold);
        w = qMax(w, advance(font, m_name));
        h += (h > 0 ? nameGap : 0) + QFontMetrics(font).height();
    }
    const QString score = scoreText();
    if (!score.isEmpty()) {
        const QFont font = LiveStyle::font(this->font(), scorePx);
        w = qMax(w, advance(font, score));
        h += QFontMetrics(font).height();
    }
    return QSize(qMin(w, maxWidth), h);
}

int SeatLabel::neededHeight() const {
    // With text lines of 15, 18 and 16 px the rows take 17 + 20 + 16 = 53, with the inset 59,
    // which is more than the shade's 56.
    return qMax(shadeHeight, contentSize().height() + inset);
}

QRect SeatLabel::contentRect() const {
    const QSize content = contentSize();
    const int x = m_rightAligned ? width() - inset - content.width() : inset;
    return QRect(QPoint(x, height() - inset - content.height()), content);
}

void SeatLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Measured from the bottom, so the shade keeps its height in a taller label; in a shorter one
    // its top falls outside.
    const int shadeTop = height() - shadeHeight;
    QLinearGradient shade(0, shadeTop, 0, height());
    shade.setColorAt(0, Qt::transparent);
    shade.setColorAt(1, kSeatShadeBottom);
    p.fillRect(QRect(0, shadeTop, width(), shadeHeight), shade);

    // Rows are laid across the inner strip and aligned to the column's side, so a text is cut only when
    // the tile is too narrow for it.
    const QRect column = contentRect();
    const QRect strip(inset, column.top(), qMax(0, width() - 2 * inset), column.height());
    const int align = m_rightAligned ? Qt::AlignRight : Qt::AlignLeft;
    int y = column.top();
    const QString badge = badgeText();
    if (!badge.isEmpty()) {
        const QFont font = LiveStyle::font(this->font(), badgePx, QFont::DemiBold);
        const QFontMetrics metrics(font);
        const int badgeWidth =
            int(std::ceil(QFontMetricsF(font).horizontalAdvance(badge))) + 2 * kSeatBadgePadX;
        const QSize box(qMin(strip.width(), badgeWidth), metrics.height() + 2 * kSeatBadgePadY);
        // QRect::right() is the last pixel inside, hence the + 1: a strip from 6, 188 wide, ends
        // at 193, and a 40 px badge starts at 154.
        const QRect badgeRect(m_rightAligned ? strip.right() + 1 - box.width() : strip.left(), y, box.width(),
                              box.height());
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(badgeRect), kSeatBadgeRadius, kSeatBadgeRadius);
        p.fillPath(rounded, m_team == LiveSeatTeam::Self ? LiveStyle::accent : kSeatOpponentTeam);
        p.setFont(font);
        p.setPen(kSeatWhite);
        p.drawText(badgeRect, Qt::AlignCenter, badge);
        y += box.height();
    }
    if (!m_name.isEmpty()) {
        const QFont font = LiveStyle::font(this->font(), namePx, QFont::DemiBold);
        const QFontMetrics metrics(font);
        y += y > column.top() ? nameGap : 0;
        p.setFont(font);
        drawShadowedText(p, QRect(strip.left(), y, strip.width(), metrics.height()), align | Qt::AlignVCenter,
                         metrics.elidedText(m_name, Qt::ElideRight, strip.width()));
        y += metrics.height();
    }
    const QString score = scoreText();
    if (!score.isEmpty()) {
        const QFont font = LiveStyle::font(this->font(), scorePx);
        const QFontMetrics metrics(font);
        p.setFont(font);
        drawShadowedText(p, QRect(strip.left(), y, strip.width(), metrics.height()), align | Qt::AlignVCenter,
                         metrics.elidedText(score, Qt::ElideRight, strip.width()));
    }
}

// ---- RoundIcon

RoundIcon::RoundIcon(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(diameter, diameter);
}

void RoundIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kSeatBadgeGround);
    p.drawEllipse(QRectF(rect()));

    // A microphone with a slash through it, drawn in a 14 px box.
    const QRectF box(padding, padding, iconSize, iconSize);
    // Scales the coordinates below with the icon size; at 14 px, u is 1.
    const qreal u = iconSize / 14.0;
    QPen pen(kSeatWhite, 1.4 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF o = box.topLeft();
    p.drawRoundedRect(QRectF(o + QPointF(5 * u, 1 * u), QSizeF(4 * u, 7 * u)), 2 * u, 2 * u);
    QPainterPath cup;
    cup.moveTo(o + QPointF(3 * u, 6.5 * u));
    cup.cubicTo(o + QPointF(3 * u, 12 * u), o + QPointF(11 * u, 12 * u), o + QPointF(11 * u, 6.5 * u));
    p.drawPath(cup);
    // The stem starts at the cup's lowest point: 0.25 * 6.5 + 0.75 * 12, about 10.6.
    p.drawLine(o + QPointF(7 * u, 10.6 * u), o + QPointF(7 * u, 13 * u));
    p.drawLine(o + QPointF(1.5 * u, 1.5 * u), o + QPointF(12.5 * u, 12.5 * u));
}
