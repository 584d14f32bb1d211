/*
 * Resolves an avatar to an address, requests its picture and paints it as a circle. The address
 * and the picture together form the state: no address means the person icon, an address without a
 * picture means loading and shows the bare disc, and both mean the picture is drawn. setAvatar
 * starts a change, and the load callback completes it or clears the address on failure.
 */
#include "widgets/live/live_avatar.h"

#include "live/live_format.h"
#include "utils/blurred_pictures.h"
#include "widgets/live/live_picture_load.h"
#include "widgets/svg_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kAvatarDisc(0x2B, 0x2B, 0x3A);
const QColor kAvatarPerson(255, 255, 255, 178);
const QString kAvatarPersonIcon = QStringLiteral(":/icons/person.svg");
const QString kAvatarTag = QStringLiteral("[LiveView]");
constexpr qreal kAvatarIconShare = 0.6;
constexpr qreal kAvatarBorderWidth = 1.5;

} // namespace

LiveAvatar::LiveAvatar(std::optional<QString> avatar, int size, std::optional<QColor> border, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
    , m_border(border) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    setAvatar(std::move(avatar));
}

void LiveAvatar::setAvatar(std::optional<QString> avatar) {
    // Setting the same value again does nothing, even after a failed load. An empty avatar from
    // the constructor also ends here and leaves the person icon.
    if (avatar == m_avatar) {
        return;
    }
    m_avatar = std::move(avatar);
    std::optional<QString> address = liveMediaUrl(m_avatar);
    // An address that may not be loaded is treated like no avatar.
    if (address && !LivePictureLoad::mayLoad(*address)) {
        address.reset();
    }
    // Two values can resolve to one address; its picture or running request is then kept.
    if (address == m_address) {
        return;
    }
    m_address = address;
    m_picture = QImage();
    if (m_address) {
        load(*m_address);
    }
    update();
}

void LiveAvatar::load(const QString& address) {
    std::optional<QImage> cached =
        LivePictureLoad::request(this, address, kAvatarTag, [this, address](const QImage& picture) {
            // A late answer is ignored: if A is set and then B, A's picture must not replace B's.
            if (m_address != address) {
                return;
            }
            if (!picture.isNull()) {
                m_picture = picture;
            } else {
                // The person icon stands in for a picture that cannot be had.
                m_address.reset();
            }
            update();
        });
    // A cached picture is there at once; the caller does the repaint.
    if (cached) {
        m_picture = *cached;
    }
}

void LiveAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF disc(0, 0, m_size, m_size);
    QPainterPath round;
    round.addEllipse(disc);
    p.fillPath(round, kAvatarDisc);
    if (!m_picture.isNull()) {
        // The clip rounds the picture and must be undone before the border is drawn.
        p.save();
        p.setClipPath(round);
        p.drawImage(disc, m_picture, coverSource(m_picture.size(), disc.size()));
        p.restore();
    } else if (!m_address) {
        // At size 48 the icon is int(28.8) = 28, set 10 in from each side.
        const int icon = std::max(1, int(m_size * kAvatarIconShare));
        const QPixmap& person =
            cachedSvgIconPixmap(kAvatarPersonIcon, icon, kAvatarPerson, devicePixelRatioF());
        p.drawPixmap(QPointF((m_size - icon) / 2.0, (m_size - icon) / 2.0), person);
    }
    if (m_border) {
        p.setPen(QPen(*m_border, kAvatarBorderWidth));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so half its width, 0.75, keeps the whole stroke inside the
        // widget.
        const qreal inset = kAvatarBorderWidth / 2;
        p.drawEllipse(disc.adjusted(inset, inset, -inset, -inset));
    }
}
