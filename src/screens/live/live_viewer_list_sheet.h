#pragma once

#include "platform/room_messaging/room_messaging_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class LiveOpenRowHolder;
class LiveRoomController;
class LiveSwipeActionTile;
class MemberRowList;
class ProgressRing;
class QLabel;
class QPushButton;
struct LiveSwipeAction;
enum class LiveModerationAction;

// What the viewer list is given by the page: the load, the room's numbers and sets, and the page's actions.
struct LiveViewerListSource {
    std::function<QCoro::Task<std::vector<RoomMember>>()> load;
    qint64 onlineCount = 0;
    // The own role is not a plain viewer's.
    bool canManage = false;
    // The page is the host's own.
    bool isHost = false;
    QString myId;
    std::function<bool(const QString& id)> isMuted;
    std::function<bool(const QString& id)> isRoomAdmin;
    // Each answers whether the operation succeeded.
    std::function<QCoro::Task<bool>(LiveModerationAction action, qint64 playerId, QString name)> moderate;
    std::function<QCoro::Task<bool>(qint64 playerId, bool add)> setRoomAdmin;
    std::function<void()> openRoomAdmins;

    // The room's load (100 members) and sets; the page's own actions are filled in by the page.
    static LiveViewerListSource of(LiveRoomController* controller, bool hostMode);
};

// The room's online members, loaded once per opening: a row each with the member's badges and, for those
// who may manage them, swipe actions; a tap on a row closes the sheet with that member's id. Rows exist only
// while in view.
class LiveViewerListSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int loadCount = 100;
    static constexpr int rowHeight = 60;
    static constexpr int actionWidth = 76;

    explicit LiveViewerListSheet(LiveViewerListSource source, QWidget* parent = nullptr);
    ~LiveViewerListSheet() override;

    // A member's id as a user id: 0 unless its text is a decimal integer above 0.
    static qint64 idOf(const RoomMember& member);
    // The member's own name, else "用户" and its id text.
    static QString nameOf(const RoomMember& member);

    // "房管" (blue) when a room admin, "已禁言" (orange) when muted, in that order.
    QStringList badgesFor(const QString& userId) const;
    QList<LiveSwipeAction> actionsFor(const RoomMember& member, qint64 id, const QString& name);

    // What tests read.
    QLabel* titleLabel() const { return m_title; }
    QPushButton* adminButton() const { return m_adminButton; }
    ProgressRing* spinner() const { return m_spinner; }
    // The error or the empty list's text, when shown.
    QLabel* messageLabel() const { return m_message; }
    MemberRowList* list() const { return m_list; }
    LiveOpenRowHolder* openRowHolder() const { return m_holder; }
    // The members listed now, in order.
    QList<RoomMember> shownMembers() const { return m_shown; }
    // The row of a member while it is in view, else null.
    LiveSwipeActionTile* tileOf(const QString& userId) const;

Q_SIGNALS:
    // The members arrived (or failed) and the list shows them.
    void loaded();
    // A row with a well-formed id was tapped.
    void chosen(qint64 id);

private:
    QCoro::Task<> load();
    void rebuild();
    QWidget* buildRow(int index, QWidget* parent);
    QCoro::Task<> moderate(LiveModerationAction action, RoomMember member);
    QCoro::Task<> setRoomAdmin(RoomMember member, bool add);
    // Marks the member's request as running (its buttons busy); false when one runs already.
    bool begin(const RoomMember& member);
    void end(const RoomMember& member);
    void refreshRow(const RoomMember& member);
    void choose(qint64 id);

    LiveViewerListSource m_source;
    LiveOpenRowHolder* m_holder;
    std::optional<std::vector<RoomMember>> m_members;
    QList<RoomMember> m_shown;
    // Members kicked from this sheet, and those with a request running.
    QSet<QString> m_removed;
    QSet<QString> m_running;

    QLabel* m_title = nullptr;
    QPushButton* m_adminButton = nullptr;
    ProgressRing* m_spinner = nullptr;
    QLabel* m_message = nullptr;
    MemberRowList* m_list = nullptr;
};

// Shows the viewer list in the live rooms' sheet, half the window's height; the id of the tapped member once
// the sheet has closed, none when it was closed otherwise.
QCoro::Task<std::optional<qint64>> showLiveViewerListSheet(QWidget* context, LiveViewerListSource source);
