/*
 * Arranges the chat list and the routed page inside one widget, choosing by the window's width
 * which of them show and where. Resizes, hovering, collapsing and drags all end in relayout(),
 * which works out the geometry afresh from m_width, m_collapsed and m_hovering. Each list screen
 * is created the first time its layout needs it and is later hidden, not destroyed. Drag steps
 * change only the state in memory; endDrag() and toggleCollapsed() also write it to the
 * preferences.
 */
#include "screens/chat/chat_shell_screen.h"

#include "paths/app_routes.h"
#include "platform/preferences.h"
#include "screens/chat/chat_list_screen.h"
#include "theme/app_theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace {

constexpr int kChildRadius = 8;

} // namespace

ChatShellScreen::ChatShellScreen(const AppContext& context, QWidget* child, bool isConversation,
                                 std::optional<ChatListScreen::Hooks> hooks, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_hooks(hooks ? std::move(*hooks) : ChatListScreen::defaultHooks(context))
    , m_child(child)
    , m_isConversation(isConversation)
    , m_sidebar(new QWidget(this))
    , m_childFrame(new QWidget(this)) {
    setObjectName(QStringLiteral("ChatShellScreen"));
    m_sidebar->setObjectName(QStringLiteral("chatSidebar"));
    m_childFrame->setObjectName(QStringLiteral("chatShellPage"));
    if (m_child) {
        // setParent() hides a widget, so the page has to be shown again afterwards.
        m_child->setParent(m_childFrame);
        m_child->show();
    }
    loadDividerPosition();
    relayout();
}

bool ChatShellScreen::isWide() const {
    // Measures the top-level window, not this widget, which may be narrower.
    return window()->width() >= AppRoutes::wideLayoutMinWidth;
}

ChatListScreen* ChatShellScreen::listScreen() const {
    if (isWide()) {
        return m_aside;
    }
    // isHidden() reads the list's own flag, so the answer holds even before the shell is on
    // screen.
    return m_fullList && !m_fullList->isHidden() ? m_fullList : nullptr;
}

void ChatShellScreen::loadDividerPosition() {
    const Preferences& prefs = Preferences::instance();
    const std::optional<bool> collapsed = prefs.getBool(collapsedKey.toString());
    const std::optional<double> width = prefs.getDouble(widthKey.toString());
    // A stored width is used as read; only a drag clamps it.
    m_collapsed = collapsed.value_or(false);
    m_width = width.value_or(defaultWidth);
}

void ChatShellScreen::saveDividerPosition() {
    Preferences& prefs = Preferences::instance();
    prefs.setBool(collapsedKey.toString(), m_collapsed);
    prefs.setDouble(widthKey.toString(), m_width);
}

void ChatShellScreen::toggleCollapsed() {
    m_collapsed = !m_collapsed;
    relayout();
    saveDividerPosition();
}

double ChatShellScreen::shownWidth() const {
    // The page keeps its width only as far as the list keeps its tabs whole: below that the tabs would
    // turn into scroll arrows and every name into an ellipsis.
    const double floor = m_aside ? qMax(minWidth, double(m_aside->headerWidth() + margin)) : minWidth;
    // With 500 stored, a floor of 210 and a shell 800 wide, 440 is shown; at 1000 wide all 500
    // fits.
    return qMin(m_width, qMax(floor, double(width() - minPageWidth)));
}

void ChatShellScreen::updateDividerPosition(double dx) {
    // Dragging the collapsed strip opens it at 260 first, so a first step of 5 asks for 265.
    if (m_collapsed) {
        m_collapsed = false;
        m_width = reopenWidth;
    }
    // A drag moves the edge the user sees, not a stored width the window has no room for.
    const double upper = qMax(minWidth, qMin(maxWidth, double(width() - minPageWidth)));
    // The outer qMax above keeps the bounds in order: a shell 560 wide leaves 200, which is raised
    // to 210.
    m_width = qBound(minWidth, shownWidth() + dx, upper);
    relayout();
}

void ChatShellScreen::endDrag() {
    // Drag steps stop at minWidth, so ending a drag there means collapse.
    if (m_width <= minWidth) {
        m_collapsed = true;
        // Where the next drag-open starts from.
        m_width = reopenWidth;
    }
    relayout();
    saveDividerPosition();
}

void ChatShellScreen::setHovering(bool hovering) {
    if (m_hovering != hovering) {
        m_hovering = hovering;
        relayout();
    }
}

bool ChatShellScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_aside) {
        if (event->type() == QEvent::Enter) {
            setHovering(true);
        } else if (event->type() == QEvent::Leave) {
            setHovering(false);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatShellScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void ChatShellScreen::relayout() {
    const bool wide = isWide();
    const int w = width();
    const int h = height();
    if (wide) {
        if (!m_aside) {
            ChatListScreen::Aside aside;
            aside.isAside = true;
            m_aside = new ChatListScreen(m_context.chatStore, m_hooks, aside, m_sidebar);
            m_aside->installEventFilter(this);
        }
        ChatListScreen::Aside aside;
        aside.isAside = true;
        aside.isCollapsed = m_collapsed;
        aside.isHovering = m_hovering;
        aside.onToggleCollapsed = [this] { toggleCollapsed(); };
        aside.onDragUpdate = [this](double dx) { updateDividerPosition(dx); };
        aside.onDragEnd = [this] { endDrag(); };
        const ChatListScreen::Aside& shown = m_aside->aside();
        // The list is created without handlers, which the empty onDragEnd reveals, so the first
        // pass always hands them over. Later passes, such as drag steps, skip this while both
        // flags are unchanged.
        if (shown.isCollapsed != aside.isCollapsed || shown.isHovering != aside.isHovering ||
            !shown.onDragEnd) {
            m_aside->setAside(aside);
        }
        const int sidebarWidth = m_collapsed ? collapsedWidth : int(shownWidth() + 0.5);
        m_sidebar->setGeometry(0, 0, sidebarWidth, h);
        // Inset on the left but flush on the right: a sidebar of 320 gives a list 304 wide at x
        // 16.
        m_aside->setGeometry(margin, margin, qMax(0, sidebarWidth - margin), qMax(0, h - 2 * margin));
        m_sidebar->show();
        m_childFrame->setGeometry(sidebarWidth, margin, qMax(0, w - sidebarWidth), qMax(0, h - margin));
        // The page's top-left corner is rounded.
        QPainterPath corner;
        // The rectangle reaches 8 past the right and bottom edges, which pushes the other three
        // rounded corners out of the frame.
        corner.addRoundedRect(
            QRectF(0, 0, m_childFrame->width() + kChildRadius, m_childFrame->height() + kChildRadius),
            kChildRadius, kChildRadius);
        m_childFrame->setMask(QRegion(corner.toFillPolygon().toPolygon()));
        m_childFrame->show();
        if (m_fullList) {
            m_fullList->hide();
        }
    } else {
        m_sidebar->hide();
        // Set directly, because setHovering() would call relayout() again.
        m_hovering = false;
        if (m_isConversation) {
            m_childFrame->setGeometry(rect());
            // The mask left by the wide layout would still clip the page to its old size.
            m_childFrame->clearMask();
            m_childFrame->show();
            if (m_fullList) {
                m_fullList->hide();
            }
        } else {
            // A narrow window shows the list in place of any other page.
            if (!m_fullList) {
                m_fullList = new ChatListScreen(m_context.chatStore, m_hooks, {}, this);
            }
            m_childFrame->hide();
            m_fullList->setGeometry(rect());
            m_fullList->show();
        }
    }
    // m_child is a QPointer and turns null if the page is destroyed elsewhere.
    if (m_child) {
        m_child->setGeometry(m_childFrame->rect());
    }
}

void ChatShellScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), AppTheme::current().scheme.surfaceContainer);
}
