#pragma once

#include "conversation/modules/message_forward_selection.h"
#include "models/chat_room.h"
#include "models/playerinfo_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class ChatStore;
class ForwardTargetList;
class LocalSearchBar;
class ProgressRing;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;

// The page on which the user picks where to forward messages: friends and groups on two tabs, each with a
// search field, a select-all button and a painted list; a confirm button counts every choice, hidden ones
// included. Friends come from the chat store's paged friend list (more pages as the list nears its end, all
// of them before a select-all), groups from its room list. The room the user forwards from is never offered.
class MessageForwardScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int loadMoreDistance = 200;
    static constexpr qint64 pollMs = 80;

    enum Tab { friendsTab = 0, groupsTab = 1 };

    MessageForwardScreen(ChatStore* store, std::optional<qint64> excludeFriendId,
                         std::optional<qint64> excludeGroupId, QWidget* parent = nullptr);
    ~MessageForwardScreen() override;

    // What the page shows, for its owner and tests.
    QTabBar* tabBar() const { return m_tabs; }
    QPushButton* doneButton() const { return m_done; }
    // Leaves the page without forwarding; whoever shows the page wires it.
    QToolButton* backButton() const { return m_back; }
    LocalSearchBar* searchBar(Tab tab) const { return page(tab).search; }
    QPushButton* selectAllButton(Tab tab) const { return page(tab).selectAll; }
    ForwardTargetList* list(Tab tab) const { return page(tab).list; }
    // The centred hint of an empty tab; empty while the tab lists rows.
    QString emptyHint(Tab tab) const;
    bool showsSpinner(Tab tab) const;
    bool isSelectingAllFriends() const { return m_selectingAllFriends; }
    const QList<qint64>& chosenFriendIds() const { return m_chosenFriends; }
    const QList<qint64>& chosenGroupIds() const { return m_chosenGroups; }
    const QString& friendQuery() const { return m_friendQuery; }
    const QString& groupQuery() const { return m_groupQuery; }

Q_SIGNALS:
    // The user confirmed; the owner closes the page with this result.
    void confirmed(const MessageForwardSelection& selection);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct TabPage {
        QWidget* widget = nullptr;
        LocalSearchBar* search = nullptr;
        QWidget* bar = nullptr;
        QPushButton* selectAll = nullptr;
        ProgressRing* barSpinner = nullptr;
        QLabel* hint = nullptr;
        ProgressRing* spinner = nullptr;
        ForwardTargetList* list = nullptr;
    };
    struct GroupEntry {
        qint64 id = 0; // 0 when the room id is not a number
        ChatRoom room;
    };

    const TabPage& page(Tab tab) const { return tab == friendsTab ? m_friendPage : m_groupPage; }
    TabPage buildTab(Tab tab);
    void rebuild();
    void buildFriendTab();
    void buildGroupTab();
    void updateDone();

    std::vector<PlayerinfoModel> filterFriends() const;
    bool matchesFriend(const PlayerinfoModel& friendModel) const;
    static QString friendName(const PlayerinfoModel& friendModel);
    std::vector<GroupEntry> groupsFromStore() const;
    std::vector<GroupEntry> filterGroups() const;
    bool matchesGroup(const GroupEntry& group) const;
    bool areAllFriendsSelected(const std::vector<PlayerinfoModel>& friends) const;
    bool areAllGroupsSelected(const std::vector<GroupEntry>& groups) const;
    void toggleFriend(qint64 id);
    void toggleGroup(qint64 id);
    QCoro::Task<> toggleSelectAllFriends();
    void toggleSelectAllGroups();
    // False when a page could not be loaded (or added nothing) while more were announced.
    QCoro::Task<bool> ensureAllFriendsLoaded();
    void onFriendScroll();
    void confirm();

    QPointer<ChatStore> m_store;
    std::optional<qint64> m_excludeFriendId;
    std::optional<qint64> m_excludeGroupId;
    QLabel* m_title;
    QPushButton* m_done;
    QToolButton* m_back;
    QTabBar* m_tabs;
    QStackedWidget* m_pages;
    TabPage m_friendPage;
    TabPage m_groupPage;

    QList<qint64> m_chosenFriends;
    QList<qint64> m_chosenGroups;
    QString m_friendQuery;
    QString m_groupQuery;
    bool m_friendsRequested = false;
    bool m_selectingAllFriends = false;
    bool m_roomsRequested = false;
};
