/*
 * A row whose content slides left to uncover action buttons behind it. The position is m_t, from 0
 * (closed) to 1 (all buttons uncovered), and setT() turns each change into geometry through
 * arrange(). An event filter on the content and its descendants tells taps, vertical gestures and
 * sideways drags apart; a release ends in open() or close(), which slide the row with animateTo()
 * and step(). Rows that share a holder keep one open at a time: a row writes its key there when it
 * opens, and the others close when the value changes.
 */
#include "widgets/live/live_swipe_action_tile.h"

#include "theme/app_theme.h"
#include "utils/async/clock.h"

#include <QApplication>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr qint64 kSwipeFrameMs = 16;
// Only the moves this close to the release count towards the fling speed.
constexpr qint64 kSwipeVelocityWindowMs = 100;
constexpr int kSwipeLabelPx = 14;
constexpr int kSwipeLabelPad = 4;
constexpr double kSwipeBusyFade = 0.5;
const QColor kSwipeLabel{0xFF, 0xFF, 0xFF};
const QColor kSwipeBusyLabel{0xFF, 0xFF, 0xFF, 0x96};

// A coloured block with a centred label; a busy one is dimmed and takes no taps.
class SwipeActionButton : public QWidget {
public:
    // `tapped` must hold a callable, as the release handler calls it without a check.
    SwipeActionButton(LiveSwipeAction action, std::function<void()> tapped, QWidget* parent)
        : QWidget(parent)
        , m_action(std::move(action))
        , m_tapped(std::move(tapped)) {
        setAccessibleName(m_action.label);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor fill = m_action.color;
        if (m_action.busy) {
            fill.setAlphaF(fill.alphaF() * kSwipeBusyFade);
        }
        p.fillRect(rect(), fill);
        QFont f = font();
        f.setPixelSize(kSwipeLabelPx);
        p.setFont(f);
        p.setPen(m_action.busy ? kSwipeBusyLabel : kSwipeLabel);
        p.drawText(rect().adjusted(kSwipeLabelPad, 0, -kSwipeLabelPad, 0), Qt::AlignCenter | Qt::TextWordWrap,
                   m_action.label);
    }
    // Accepting the press keeps it from the parent widgets and brings the matching release here.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Letting go outside the button cancels the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            !m_action.busy) {
            // Nothing may follow this call: the action can rebuild the buttons or remove the row.
            m_tapped();
        }
    }

private:
    LiveSwipeAction m_action;
    std::function<void()> m_tapped;
};

QColor swipeSurfaceColor() {
    const ColorScheme& scheme = AppTheme::current().scheme;
    // A scheme without a valid container colour falls back to its plain surface colour.
    return scheme.surfaceContainerLow.isValid() ? scheme.surfaceContainerLow : scheme.surface;
}

// The opaque ground the content slides on, read from the theme at each paint so it follows a theme change.
class SwipeSurface : public QWidget {
public:
    explicit SwipeSurface(QWidget* parent)
        : QWidget(parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.fillRect(event->rect(), swipeSurfaceColor());
    }
};

} // namespace

// The value is stored before the signal, so listeners read the new one. Setting an equal value is
// silent, which also ends the chain when a listener sets it again.
void LiveOpenRowHolder::setValue(std::optional<QString> key) {
    if (key == m_value) {
        return;
    }
    m_value = std::move(key);
    Q_EMIT changed();
}

LiveSwipeActionTile::LiveSwipeActionTile(QString key, LiveOpenRowHolder* holder,
                                         QList<LiveSwipeAction> actions, QWidget* content, QWidget* parent,
                                         int actionWidth)
    : QWidget(parent)
    , m_key(std::move(key))
    , m_content(content)
    , m_actionWidth(actionWidth) {
    m_surface = new SwipeSurface(this);
    m_surface->setObjectName(QStringLiteral("liveSwipeSurface"));
    auto* layout = new QVBoxLayout(m_surface);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_content) {
        layout->addWidget(m_content);
    }
    setSizePolicy(m_content ? m_content->sizePolicy() : sizePolicy());
    // Runs once the content is in place, so widgets it already has are covered; later ones are
    // picked up as they are added.
    watchContent(m_surface);
    setHolder(holder);
    setActions(std::move(actions));
}

LiveSwipeActionTile::~LiveSwipeActionTile() {
    // Cut here, because QObject's own destructor would do it only after the members of this class
    // are gone.
    disconnect(m_holderConnection);
}

// Changing the holder does not move the row; it reacts to the holder's next change.
void LiveSwipeActionTile::setHolder(LiveOpenRowHolder* holder) {
    if (holder == m_holder) {
        return;
    }
    disconnect(m_holderConnection);
    m_holder = holder;
    if (m_holder) {
        m_holderConnection =
            connect(m_holder, &LiveOpenRowHolder::changed, this, &LiveSwipeActionTile::onHolderChanged);
    }
}

void LiveSwipeActionTile::setActions(QList<LiveSwipeAction> actions) {
    m_actions = std::move(actions);
    rebuildButtons();
    if (m_actions.isEmpty()) {
        // Nothing to uncover: the row stands still.
        m_pressed = false;
        m_dragging = false;
        if (m_timer) {
            m_timer->stop();
        }
        if (m_holder && m_holder->value() == m_key) {
            m_holder->setValue(std::nullopt);
        }
        setT(0.0);
    }
    // Needed even when the position is the same, since setT() returns early then and the new
    // buttons have no geometry yet.
    arrange();
}

int LiveSwipeActionTile::openWidth() const {
    return int(m_actions.size()) * m_actionWidth;
}

bool LiveSwipeActionTile::isAnimating() const {
    // The timer is single-shot and step() starts it again until the end, so it is active for the
    // whole slide.
    return m_timer && m_timer->isActive();
}

QWidget* LiveSwipeActionTile::actionButton(int index) const {
    return index >= 0 && index < int(m_buttons.size()) ? m_buttons[std::size_t(index)] : nullptr;
}

QSize LiveSwipeActionTile::sizeHint() const {
    return m_surface->sizeHint();
}

QSize LiveSwipeActionTile::minimumSizeHint() const {
    return m_surface->minimumSizeHint();
}

void LiveSwipeActionTile::open() {
    if (m_actions.isEmpty()) {
        return;
    }
    animateTo(1.0);
    if (m_holder) {
        // The signal comes back to this tile as well, which ignores its own key; the other rows
        // see a foreign key and close.
        m_holder->setValue(m_key);
    }
}

void LiveSwipeActionTile::close() {
    animateTo(0.0);
    // Only its own key is cleared, so a row closing because another one opened does not wipe that
    // row's entry.
    if (m_holder && m_holder->value() == m_key) {
        m_holder->setValue(std::nullopt);
    }
}

void LiveSwipeActionTile::rebuildButtons() {
    for (QWidget* button : m_buttons) {
        button->hide();
        // Deleted later, because this can run from inside a button's own tap handler.
        button->deleteLater();
    }
    m_buttons.clear();
    for (int i = 0; i < int(m_actions.size()); ++i) {
        auto* button = new SwipeActionButton(
            m_actions[i], [this, i] { runAction(i); }, this);
        m_buttons.push_back(button);
    }
    // The buttons sit behind the content.
    m_surface->raise();
    for (QWidget* button : m_buttons) {
        // Children added to a parent already on screen stay hidden until shown.
        button->show();
    }
}

void LiveSwipeActionTile::arrange() {
    const int w = width();
    const int h = height();
    const int openW = openWidth();
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        // In a 400 wide row with two actions of 70 the open width is 140, so the buttons start at
        // 260 and 330.
        m_buttons[i]->setGeometry(w - openW + int(i) * m_actionWidth, 0, m_actionWidth, h);
    }
    // The surface keeps its full width and leaves over the left edge: at m_t = 0.5 and an open
    // width of 140 it stands at -70.
    m_surface->setGeometry(-int(std::lround(openW * m_t)), 0, w, h);
}

void LiveSwipeActionTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void LiveSwipeActionTile::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    arrange();
}

void LiveSwipeActionTile::setT(double t) {
    // Dragging beyond either end stops there.
    t = std::clamp(t, 0.0, 1.0);
    if (t == m_t) {
        return;
    }
    m_t = t;
    arrange();
}

void LiveSwipeActionTile::animateTo(double target) {
    if (m_timer) {
        // Stopped first, so the old timer cannot call step() while it waits to be deleted.
        m_timer->stop();
        m_timer->deleteLater();
    }
    // The clock in use now: a test may have installed its own since the last slide.
    Clock& clock = Clock::instance();
    m_timer = clock.createTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &ClockTimer::timeout, this, &LiveSwipeActionTile::step);
    m_animFrom = m_t;
    m_animTo = target;
    // A shorter way takes proportionally less of the full slide.
    m_animDurationMs = qint64(std::lround(std::abs(target - m_t) * double(fullSlideMs)));
    m_animStartMs = clock.monotonicMs();
    // Already at the target, so no timer is started.
    if (m_animDurationMs <= 0) {
        setT(target);
        return;
    }
    // The shorter wait for the last frame makes the slide end on time, not up to a frame late.
    m_timer->start(qMin(kSwipeFrameMs, m_animDurationMs));
}

void LiveSwipeActionTile::step() {
    const qint64 elapsed = Clock::instance().monotonicMs() - m_animStartMs;
    if (elapsed >= m_animDurationMs) {
        setT(m_animTo);
        return;
    }
    // The position comes from the elapsed time, not from counted frames, so a late frame catches
    // up.
    setT(m_animFrom + (m_animTo - m_animFrom) * double(elapsed) / double(m_animDurationMs));
    m_timer->start(qMin(kSwipeFrameMs, m_animDurationMs - elapsed));
}

void LiveSwipeActionTile::onHolderChanged() {
    if (!m_holder || m_holder->value() == m_key) {
        return;
    }
    // A row that has just begun to open may still be at 0, yet it has to turn back too.
    const bool headingOpen = isAnimating() && m_animTo > 0.0;
    if (m_t > 0.0 || headingOpen) {
        animateTo(0.0);
    }
}

void LiveSwipeActionTile::runAction(int index) {
    if (index < 0 || index >= int(m_actions.size()) || m_actions[index].busy) {
        return;
    }
    // The action may remove this row: keep what it needs and touch nothing of the tile after it.
    std::function<void()> run = m_actions[index].run;
    close();
    if (run) {
        run();
    }
}

// Installing the same filter twice on a widget does not double its events, so a widget may be
// walked again.
void LiveSwipeActionTile::watchContent(QWidget* widget) {
    widget->installEventFilter(this);
    for (QObject* child : widget->children()) {
        if (child->isWidgetType()) {
            watchContent(static_cast<QWidget*>(child));
        }
    }
}

bool LiveSwipeActionTile::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded: {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) {
            watchContent(static_cast<QWidget*>(child));
        }
        break;
    }
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press, so it has to start a gesture as well.
    case QEvent::MouseButtonDblClick:
        return handlePress(static_cast<QWidget*>(watched), event);
    case QEvent::MouseMove:
        return handleMove(event);
    case QEvent::MouseButtonRelease:
        return handleRelease(event);
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool LiveSwipeActionTile::handlePress(QWidget* source, QEvent* event) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || m_actions.isEmpty()) {
        return false;
    }
    // A filter up the parent chain sees the same press again when a child ignores it.
    if (m_pressed && event == m_pressEvent && mouse->timestamp() == m_pressTimestamp) {
        return m_pressClosesOnly;
    }
    m_pressEvent = event;
    m_pressTimestamp = mouse->timestamp();
    m_pressed = true;
    m_dragging = false;
    m_pressSource = source;
    // Global coordinates, because the content moves under the pointer during a drag and local ones
    // would shift with it.
    m_pressX = mouse->globalPosition().x();
    m_pressY = mouse->globalPosition().y();
    m_lastX = m_pressX;
    m_samples.clear();
    m_samples.push_back({Clock::instance().monotonicMs(), m_pressX});
    // A shifted content takes no presses itself: the press can only close or drag the row.
    m_pressClosesOnly = m_t > 0.0 || (isAnimating() && m_animTo > 0.0);
    return m_pressClosesOnly;
}

bool LiveSwipeActionTile::handleMove(QEvent* event) {
    if (!m_pressed) {
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!(mouse->buttons() & Qt::LeftButton)) {
        return false;
    }
    const double x = mouse->globalPosition().x();
    const double y = mouse->globalPosition().y();
    const qint64 now = Clock::instance().monotonicMs();
    if (!m_dragging) {
        const double dx = std::abs(x - m_pressX);
        const double dy = std::abs(y - m_pressY);
        // Sideways movement has to reach the threshold and exceed the vertical one; an exact
        // diagonal is not yet a drag.
        if (dx < dragThreshold || dx <= dy) {
            // When the content never got the press, the gesture stays here, so that the release
            // can still close the row.
            if (dy >= dragThreshold && dy > dx && !m_pressClosesOnly) {
                // A vertical gesture: leave it to the content and the list.
                m_pressed = false;
            }
            return m_pressClosesOnly;
        }
        m_dragging = true;
        m_lastX = m_pressX;
        if (m_timer) {
            // The pointer takes over from a slide in progress, at the position it had reached.
            m_timer->stop();
        }
        if (m_holder && m_holder->value() && *m_holder->value() != m_key) {
            m_holder->setValue(std::nullopt);
        }
        if (!m_pressClosesOnly && m_pressSource) {
            // The content saw the press: end it away from the content so it does not count as a tap.
            const QPointF away(-100000.0, -100000.0);
            QMouseEvent cancel(QEvent::MouseButtonRelease, away, m_pressSource->mapToGlobal(away),
                               Qt::LeftButton, Qt::NoButton, mouse->modifiers());
            // The made-up release passes through this same filter; the flag lets it reach the
            // content without ending the drag.
            m_cancelling = true;
            QApplication::sendEvent(m_pressSource, &cancel);
            m_cancelling = false;
        }
    }
    const double dx = x - m_lastX;
    m_lastX = x;
    m_samples.push_back({now, x});
    const int openW = openWidth();
    if (openW > 0) {
        // Moving left is a negative dx and opens the row: 35 pixels left with an open width of 140
        // add 0.25.
        setT(m_t - dx / double(openW));
    }
    return true;
}

bool LiveSwipeActionTile::handleRelease(QEvent* event) {
    if (m_cancelling || !m_pressed) {
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) {
        return false;
    }
    m_pressed = false;
    m_pressSource = nullptr;
    if (m_dragging) {
        m_dragging = false;
        // The release counts as a sample, so holding still before letting go lowers the speed.
        m_samples.push_back({Clock::instance().monotonicMs(), mouse->globalPosition().x()});
        const double v = flingVelocity();
        // Negative speed is leftwards, so it opens. A slower release is decided by the position
        // alone.
        if (v < -flingSpeed) {
            open();
        } else if (v > flingSpeed) {
            close();
        } else if (m_t > snapAt) {
            open();
        } else {
            close();
        }
        return true;
    }
    // A tap on a shifted row closes it and is kept from the content.
    if (m_pressClosesOnly) {
        close();
        return true;
    }
    return false;
}

// Pixels per second between the newest sample and the oldest one within the window before it. From
// x = 300 at 40 ms to x = 240 at 100 ms gives -60 * 1000 / 60 = -1000.
double LiveSwipeActionTile::flingVelocity() const {
    if (m_samples.size() < 2) {
        return 0.0;
    }
    const Sample& last = m_samples.back();
    const Sample* first = &last;
    for (auto it = m_samples.rbegin(); it != m_samples.rend(); ++it) {
        if (last.ms - it->ms > kSwipeVelocityWindowMs) {
            break;
        }
        first = &*it;
    }
    const qint64 dt = last.ms - first->ms;
    // Samples from the same millisecond have no speed and would divide by zero.
    if (dt <= 0) {
        return 0.0;
    }
    return (last.x - first->x) * 1000.0 / double(dt);
}
