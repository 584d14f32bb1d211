/*
 * Shows a call history row that slides left to bare a delete button beneath it. m_value, from 0
 * (closed) to 1 (open), sets how far m_content is shifted; m_width is the wanted shift in pixels
 * and m_target the value being headed for. The event filter on m_content turns mouse events into a
 * tap, or into dragUpdate() calls closed by dragEnd(). A drag sets m_value directly, while
 * snapping and setOpen() go through animateTo(). slideSettled is emitted when such a slide ends.
 */
#include "screens/calls/call_list_tile.h"

#include "l10n/call_history_texts.h"
#include "screens/calls/call_history_style.h"
#include "session/common_util.h"
#include "theme/app_theme.h"
#include "theme/theme_tokens.h"
#include "widgets/account/profile_picture.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kDeleteLabelGap = 2; // bin icon over its label

// How far a press must move sideways before it is a drag rather than a tap.
constexpr double kDragSlop = 6;
// A release this long after the last movement carries no fling.
constexpr qint64 kFlingWindowMs = 100;

// `parent` must not be null: its pixel ratio is read to render the icon for that screen.
QLabel* iconLabel(const QString& path, int size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(svgIconPixmap(path, size, color, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

using CallHistoryStyle::setTextColor;

} // namespace

// The direction alone decides unless the item is styled as missed. A missed incoming call has one
// text; an outgoing one is told apart by status, so "busy" gives peerBusy() and a status other
// than "rejected" or "busy" gives notConnected().
QString CallListTile::subtitle(const CallHistoryItem& item) {
    const QString kind = item.isVideo() ? CallHistoryTexts::video() : CallHistoryTexts::voice();
    if (!item.isMissedStyle) {
        return item.isOutgoing() ? CallHistoryTexts::outgoing(kind) : CallHistoryTexts::incoming(kind);
    }
    if (!item.isOutgoing()) {
        return CallHistoryTexts::missed(kind);
    }
    if (item.status == u"rejected") {
        return CallHistoryTexts::peerRejected();
    }
    if (item.status == u"busy") {
        return CallHistoryTexts::peerBusy();
    }
    return CallHistoryTexts::notConnected(kind);
}

QString CallListTile::title(const CallHistoryItem& item) {
    // A peer without a name is shown by number, so id 42 reads "42".
    return item.peerName.isEmpty() ? QString::number(item.peerUserId) : item.peerName;
}

CallListTile::CallListTile(CallHistoryItem item, bool open, Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_callbacks(std::move(callbacks)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("callListTile"));
    const ColorScheme& c = AppTheme::current().scheme;
    const bool missed = m_item.isMissedStyle;

    // The delete button is created before m_content, and later siblings stack on top, so the
    // closed row covers it.
    m_delete = new QPushButton(this);
    m_delete->setObjectName(QStringLiteral("callDeleteAction"));
    m_delete->setCursor(Qt::PointingHandCursor);
    m_delete->setFlat(true);
    m_delete->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; }").arg(c.error.name()));
    auto* actionColumn = new QVBoxLayout(m_delete);
    actionColumn->setContentsMargins(0, 0, 0, 0);
    actionColumn->setSpacing(kDeleteLabelGap);
    actionColumn->addStretch(1);
    QLabel* bin = iconLabel(QStringLiteral(":/icons/delete.svg"), 22, c.onError, m_delete);
    actionColumn->addWidget(bin, 0, Qt::AlignHCenter);
    auto* deleteText = new QLabel(CallHistoryTexts::deleteAction(), m_delete);
    setTextColor(deleteText, c.onError);
    actionColumn->addWidget(deleteText, 0, Qt::AlignHCenter);
    actionColumn->addStretch(1);
    for (QWidget* child : {static_cast<QWidget*>(bin), static_cast<QWidget*>(deleteText)}) {
        // Mouse events pass through the icon and the text, so the whole area acts as the button.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(m_delete, &QPushButton::clicked, this, [this] {
        if (m_callbacks.remove) {
            m_callbacks.remove();
        }
    });

    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("callTileContent"));
    // The content must be opaque, or the delete button would show through the closed row.
    m_content->setAutoFillBackground(true);
    QPalette surface = m_content->palette();
    surface.setColor(QPalette::Window, c.surface);
    m_content->setPalette(surface);
    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingSmall,
                            tokens.spacingMedium);
    row->setSpacing(tokens.spacingMediumLarge);
    const std::optional<QString> avatar =
        m_item.peerAvatar.isEmpty() ? std::nullopt : std::optional<QString>(m_item.peerAvatar);
    auto* picture = new ProfilePictureWidget(avatar, 24, m_item.peerName, ProfilePictureWidget::personIcon.toString(),
                                             m_content);
    row->addWidget(picture);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTitleSubtitleGap);
    m_title = new QLabel(m_content);
    m_title->setObjectName(QStringLiteral("callTileTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    m_title->setFont(titleFont);
    m_title->setText(title(m_item));
    setTextColor(m_title, missed ? c.error : c.onSurface);
    texts->addWidget(m_title);
    auto* second = new QHBoxLayout;
    second->setSpacing(tokens.spacingSmall);
    const QColor secondColor = missed ? c.error : c.onSurfaceVariant;
    QLabel* direction = iconLabel(m_item.isOutgoing() ? QStringLiteral(":/icons/call_made.svg")
                                                      : QStringLiteral(":/icons/call_received.svg"),
                                  16, secondColor, m_content);
    direction->setObjectName(QStringLiteral("callTileDirection"));
    second->addWidget(direction);
    m_subtitle = new QLabel(subtitle(m_item), m_content);
    m_subtitle->setObjectName(QStringLiteral("callTileSubtitle"));
    setTextColor(m_subtitle, secondColor);
    second->addWidget(m_subtitle, 1);
    texts->addLayout(second);
    row->addLayout(texts, 1);
    // One line each, cut with an ellipsis by the width they get.
    for (QLabel* label : {m_title, m_subtitle}) {
        label->setTextFormat(Qt::PlainText);
        // With Ignored, the text's own width sets no lower limit on the row, so a long name cannot
        // push the time and the info button out.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    m_time = new QLabel(CommonUtil::formatChatListTime(m_item.startedAt), m_content);
    m_time->setObjectName(QStringLiteral("callTileTime"));
    setTextColor(m_time, c.onSurfaceVariant);
    row->addWidget(m_time);
    m_info = new QToolButton(m_content);
    m_info->setObjectName(QStringLiteral("callTileInfo"));
    m_info->setToolTip(CallHistoryTexts::callInfo());
    m_info->setAutoRaise(true);
    m_info->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/info.svg"), 22, c.primary, 2.0)));
    m_info->setIconSize(QSize(22, 22));
    m_info->setCursor(Qt::PointingHandCursor);
    connect(m_info, &QToolButton::clicked, this, [this] {
        if (m_callbacks.info) {
            m_callbacks.info();
        }
    });
    row->addWidget(m_info);
    // Labels leave mouse events unhandled and Qt passes them up to m_content, so a press on the
    // title is seen by the filter too. The info button handles its own clicks.
    m_content->installEventFilter(this);

    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(animationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setValue(value.toDouble()); });
    connect(m_animation, &QVariantAnimation::finished, this, &CallListTile::slideSettled);

    // A tile created open starts at the end position, without a slide and without calling
    // openChanged.
    if (open) {
        m_width = actionWidth;
        m_value = 1;
        m_target = 1;
    }
    setMinimumHeight(rowHeight);
    layoutContent();
}

bool CallListTile::isAnimating() const {
    return m_animation->state() == QAbstractAnimation::Running;
}

// Unlike snapOpen() and snapClose(), this does not call openChanged: the state comes from the
// caller, who needs no report of it.
void CallListTile::setOpen(bool open) {
    if (open) {
        m_width = actionWidth;
        animateTo(1);
    } else {
        m_width = 0;
        animateTo(0);
    }
}

void CallListTile::dragUpdate(double dx) {
    // Moving left gives a negative dx and widens the bared strip: from 30, a dx of -10 gives 40,
    // within the limits 0 and actionWidth.
    const int width = int(std::clamp<double>(m_width - dx, 0, actionWidth));
    if (width == m_width) {
        return;
    }
    m_width = width;
    // A slide still running would go on setting m_value against the drag.
    m_animation->stop();
    m_target = double(width) / actionWidth;
    setValue(m_target);
}

void CallListTile::dragEnd(double velocity) {
    // Velocity is in pixels per second, negative to the left. A fast fling left opens and a fast
    // one right closes, wherever the row stands; anything slower is decided by whether m_value has
    // reached snapOpenFraction.
    if (velocity <= -flingVelocity || (velocity < flingVelocity && m_value >= snapOpenFraction)) {
        snapOpen();
    } else {
        snapClose();
    }
}

void CallListTile::snapOpen() {
    m_width = actionWidth;
    animateTo(1);
    // Called after every drag that ends open, even if the row was open before it, so the receiver
    // must accept repeats.
    if (m_callbacks.openChanged) {
        m_callbacks.openChanged(true);
    }
}

void CallListTile::snapClose() {
    m_width = 0;
    animateTo(0);
    if (m_callbacks.openChanged) {
        m_callbacks.openChanged(false);
    }
}

void CallListTile::animateTo(double target) {
    m_target = target;
    // An animation stopped short of its end emits no finished signal, so a slide that is replaced
    // does not report itself as settled.
    m_animation->stop();
    // qFuzzyCompare() does not work against 0, hence the + 1 on both sides. When the row is
    // already in place there is no run to finish, so slideSettled is emitted here, before the call
    // returns.
    if (qFuzzyCompare(m_value + 1, target + 1)) {
        setValue(target);
        Q_EMIT slideSettled();
        return;
    }
    // Starting from the present value lets a slide that is reversed midway go on without a jump.
    m_animation->setStartValue(m_value);
    m_animation->setEndValue(target);
    m_animation->start();
}

void CallListTile::setValue(double value) {
    m_value = value;
    layoutContent();
}

void CallListTile::layoutContent() {
    m_delete->setGeometry(width() - actionWidth, 0, actionWidth, height());
    // The content is moved and keeps its full width, so its texts are not laid out again during a
    // slide. At m_value 0.5 it stands half of actionWidth to the left, and the tile clips what
    // sticks out.
    m_content->setGeometry(-int(std::lround(m_value * actionWidth)), 0, width(), height());
}

void CallListTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContent();
}

bool CallListTile::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_content) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            break;
        }
        m_pressed = true;
        m_dragging = false;
        // Global positions are needed because m_content moves under the pointer during a drag,
        // which would distort local ones.
        m_pressX = m_lastX = mouse->globalPosition().x();
        m_lastStamp = qint64(mouse->timestamp());
        m_velocity = 0;
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_pressed) {
            break;
        }
        const double x = mouse->globalPosition().x();
        // After a press at 100, a move to 96 is still a possible tap; at 93 the distance of 7
        // exceeds the slop and the drag begins.
        if (!m_dragging && std::abs(x - m_pressX) < kDragSlop) {
            return true;
        }
        if (!m_dragging) {
            m_dragging = true;
            // The first step counts from the press, so the row catches up with the slop: in that
            // case dragUpdate() gets -7.
            m_lastX = m_pressX;
        }
        const qint64 stamp = qint64(mouse->timestamp());
        // Two events with the same stamp would divide by zero, so the earlier velocity is kept. A
        // move of -12 pixels in 16 ms gives -750.
        if (stamp > m_lastStamp) {
            m_velocity = (x - m_lastX) * 1000.0 / double(stamp - m_lastStamp);
        }
        dragUpdate(x - m_lastX);
        m_lastX = x;
        m_lastStamp = stamp;
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_pressed || mouse->button() != Qt::LeftButton) {
            break;
        }
        m_pressed = false;
        if (m_dragging) {
            m_dragging = false;
            // After a pause the last velocity is stale. Zero is passed instead, and the position
            // alone decides.
            const bool recent = qint64(mouse->timestamp()) - m_lastStamp <= kFlingWindowMs;
            dragEnd(recent ? m_velocity : 0);
        } else if (m_callbacks.tap) {
            m_callbacks.tap();
        }
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
