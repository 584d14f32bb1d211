#pragma once

#include "live/live_economy_models.h"
#include "live/live_im_service.h"
#include "live/live_models.h"
#include "live/live_money.h"
#include "live/live_room_models.h"
#include "live/live_room_state.h"
#include "repositories/live_repository.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <exception>
#include <optional>

class ClockTimer;
class LiveEntryEffects;
class LiveGiftEffects;
class LiveImService;
class LiveWealthRegistry;

// The public screen of one open live room: its lines (chat, entries, gifts, system), the likes and their
// hearts, gifts sent and shown, the room's red packets, and what the room's server events change of them.
// Owned by the room's session, which it reaches only through Room (the Room outlives it). Everything runs
// on the UI event loop.
class LiveRoomPublicScreen : public QObject {
    Q_OBJECT
public:
    static constexpr int maxLines = 200;
    static constexpr int maxLikeBacklog = 30;
    static constexpr qint64 maxLikesPerEvent = 10;
    static constexpr qint64 likePacingMs = 180;
    static constexpr qint64 recentEntryMs = 15'000;
    static constexpr int maxJoinLines = 3;
    static constexpr int entryLookback = 20;
    // Lines, gifts, likes and entries from the room's messaging are told to the screens once per frame,
    // however many came in it.
    static constexpr qint64 frameMs = 16;

    struct Me {
        QString id;
        QString name;
        std::optional<QString> avatar;
        qint64 wealthLevel = 0;
    };

    // What the public screen reads of and asks of the room it belongs to.
    class Room {
    public:
        virtual ~Room() = default;
        virtual bool isHost() const = 0;
        virtual LiveRoomPhase phase() const = 0;
        virtual qint64 restRoomId() const = 0; // the detail's room id, 0 without a detail
        virtual QString imRoomId() const = 0;  // roomNo, "" when unknown
        virtual bool imJoined() const = 0;
        virtual bool stopping() const = 0; // the host asked to stop
        virtual bool disposed() const = 0;
        virtual Me me() const = 0;
        virtual void setMyWealthLevel(qint64 level) = 0;
        virtual void end(const QString& message) = 0; // ends the room for this user
        // An empty title keeps the old one; the public screen notifies afterwards.
        virtual void applyRoomUpdate(const QString& title, const QString& notice) = 0;
        [[nodiscard]] virtual bool setMyRole(LiveRole role) = 0; // false without a detail
        virtual bool isFollowing() const = 0;
        virtual QCoro::Task<> toggleFollow() = 0;
        virtual void onCoHostOrPkEvent(const LiveImEvent& event) = 0; // co-host and PK rows
        virtual void changed() = 0;                                   // notify the screens
        // The room's effect queues; they live with the room.
        virtual LiveGiftEffects& giftEffects() = 0;
        virtual LiveEntryEffects& entryEffects() = 0;
        virtual LiveImService& im() = 0;
        virtual LiveWealthRegistry& wealthLevels() = 0;
    };

    explicit LiveRoomPublicScreen(Room& room, QObject* parent = nullptr);
    ~LiveRoomPublicScreen() override;

    // Lines, oldest first.
    QList<LiveChatMessage> chat() const { return m_chat; }
    void pushChat(const LiveChatMessage& line);
    void addSystem(const QString& text);

    // Routing of the messaging service's items; items of another room are ignored. The screens hear of
    // lines, gifts, likes and entries at the end of the frame.
    void onIm(const LiveImIncoming& item);
    void onServerEvent(const LiveImEvent& event);
    void onGift(const LiveGiftEvent& event);
    void onLike(const LiveImEvent& event);
    // Entries with a wealth level: the server's "live_enter" and the user's own entry.
    void playEntry(const QString& userId, const QString& name, const std::optional<QString>& avatar,
                   qint64 level);

    // Likes.
    qint64 likeCount() const { return m_likeCount; }
    void setLikeCount(qint64 count); // the entry's total
    qint64 pendingLikes() const { return m_pendingLikes; }
    qint64 likeBacklog() const { return m_likeBacklog; }
    qint64 likeTicks() const { return m_likeTicks; }
    void like();
    // Sends the likes taken so far once; a failure is logged and those likes are not sent again.
    QCoro::Task<> flushLikes();

    // Chat.
    bool isMuted() const { return m_isMuted; }
    void setMuted(bool muted); // the entry's flag
    QCoro::Task<> sendChat(QString text);

    // Gifts and coins.
    bool canSendGift() const;
    QCoro::Task<LiveSendGiftResult> sendGift(LiveGift gift, std::optional<QString> comboId, qint64 count,
                                             LiveGiftSource source);
    const std::optional<LiveMoney>& balance() const { return m_balance; }
    // Reads the balance; an answer older than one already applied, or than the balance a send or grab
    // returned since it was asked, is dropped (and still answered to the caller).
    QCoro::Task<LiveMoney> refreshBalance();

    // Red packets.
    bool upsertRedPacket(const LiveRedPacket& packet); // true when the packet is new
    void announceRedPacket(const LiveRedPacket& packet);
    QCoro::Task<> loadRedPackets();
    QCoro::Task<LiveRedPacket> sendRedPacket(std::optional<QString> blessing, qint64 delaySeconds,
                                             bool followOnly, qint64 totalAmount, qint64 totalCount);
    QCoro::Task<LiveRedPacketGrab> grabRedPacket(LiveRedPacket packet);
    bool canGrabRedPacket(const LiveRedPacket& packet) const;
    QCoro::Task<> followHostForRedPacket();
    std::optional<LiveRedPacket> redPacketById(qint64 packetId) const;
    QList<LiveRedPacket> redPackets() const;      // active, earliest opening first
    QList<LiveRedPacket> shownRedPackets() const; // grabbable, then not grabbable, then claimed
    int pendingRedPacketCount() const;

    // Muted users and room admins, player ids as text.
    bool isRoomAdmin(const QString& id) const { return m_roomAdmins.contains(id); }
    bool isUserMuted(const QString& id) const { return m_mutedUsers.contains(id); }
    void setUserMuted(const QString& id, bool muted);
    void setRoomAdmin(const QString& id, bool admin);
    void replaceMutedUsers(const QSet<QString>& ids);
    void replaceRoomAdmins(const QSet<QString>& ids);

    // Stops the heart pacing; afterwards no heart floats.
    void dispose();

Q_SIGNALS:
    void likeTicksChanged(qint64 ticks);

private:
    // The room's change notice: at once, or at the end of the frame while a messaging item is applied.
    void notifyChanged();
    void endFrame();
    QString nextSystemId();
    QString nextEntryId(const QString& userId);
    bool isMe(const QString& id) const;
    void onMembersJoined(const LiveImMembersJoined& joined);
    void onLiveEnd(const QString& reason, const QString& message);
    QCoro::Task<> fetchRedPackets(qint64 roomId);
    // A paying request's answer; when it failed with an unknown outcome, the failure comes only once
    // reloadAfterUnknownOutcome answered, so a screen keeps its button off until then.
    template <typename T> QCoro::Task<T> reloadingOnUnknownOutcome(QCoro::Task<T> request, bool packets);
    // After a paying request whose outcome is unknown (nothing for any other failure): the balance and, with
    // `packets`, the room's red packets as the service has them.
    QCoro::Task<> reloadAfterUnknownOutcome(std::exception_ptr failure, bool packets);
    void onLikePacingTick();
    void addLikeTick();
    static QString entryName(const QString& userId, const QString& name);

    Room& m_room;
    QList<LiveChatMessage> m_chat;
    QSet<QString> m_chatIds;
    QHash<QString, qint64> m_recentEntries; // user id to the Clock's ms of the last wealth entry line
    qint64 m_lineSequence = 0;

    qint64 m_likeCount = 0;
    qint64 m_pendingLikes = 0;
    qint64 m_likeBacklog = 0;
    qint64 m_likeTicks = 0;
    ClockTimer* m_likePacing = nullptr;

    QList<LiveRedPacket> m_redPackets; // arrival order
    std::optional<LiveMoney> m_balance;
    // Balance answers are numbered: a refresh when asked, a send's or grab's when it returns.
    quint64 m_balanceAsked = 0;
    quint64 m_balanceApplied = 0;
    void applyBalance(quint64 sequence, LiveMoney balance);
    bool m_isMuted = false;
    QSet<QString> m_mutedUsers;
    QSet<QString> m_roomAdmins;
    bool m_disposed = false;
    bool m_inIncoming = false;
    ClockTimer* m_frame = nullptr;
};
