#pragma once

#include "screens/chat/chat_list_screen.h"
#include "state/app_context.h"

#include <QPointer>
#include <QWidget>

class ChatStore;

// The frame of the chat tab's pages. On a window 600 or more wide it shows the chat list as a resizable,
// collapsible sidebar beside the routed page; on a narrower one it shows the conversation alone, or the list
// in place of any other page. The sidebar's width and collapsed state are kept in the preferences.
class ChatShellScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr double defaultWidth = 320;
    static constexpr double minWidth = 210;
    static constexpr double maxWidth = 520;
    static constexpr double reopenWidth = 260;
    static constexpr int collapsedWidth = 64;
    static constexpr int margin = 16;
    // The routed page keeps at least this much of the shell's width: a wider stored width is shown narrower
    // (but never below minWidth) and stays stored for wider windows.
    static constexpr int minPageWidth = 360;
    static constexpr QStringView widthKey = u"chat_sidebar_width";
    static constexpr QStringView collapsedKey = u"chat_list_collapsed";

    // `child` is the routed page; `isConversation` tells whether it is a conversation, which a narrow window
    // shows alone. The list screens it makes use `hooks`, the real ones unless given.
    ChatShellScreen(const AppContext& context, QWidget* child, bool isConversation,
                    std::optional<ChatListScreen::Hooks> hooks = std::nullopt, QWidget* parent = nullptr);

    bool isWide() const;
    double sidebarWidth() const { return m_width; }
    // The open sidebar's width as laid out: the stored width bounded by what the shell leaves the page.
    double shownWidth() const;
    bool isCollapsed() const { return m_collapsed; }
    bool isHovering() const { return m_hovering; }
    // The list in the sidebar (wide) or in place of the page (narrow); null while a conversation shows alone.
    ChatListScreen* listScreen() const;
    QWidget* child() const { return m_child; }
    QWidget* sidebar() const { return m_sidebar; }

    // The sidebar's handlers, as the list screen calls them.
    void toggleCollapsed();
    void updateDividerPosition(double dx);
    void endDrag();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void loadDividerPosition();
    void saveDividerPosition();
    void relayout();
    void setHovering(bool hovering);

    AppContext m_context;
    ChatListScreen::Hooks m_hooks;
    QPointer<QWidget> m_child;
    bool m_isConversation;
    double m_width = defaultWidth;
    bool m_collapsed = false;
    bool m_hovering = false;
    QWidget* m_sidebar;
    ChatListScreen* m_aside = nullptr;
    ChatListScreen* m_fullList = nullptr;
    QWidget* m_childFrame;
};
