#pragma once

#include "models/chat_label.h"
#include "models/chat_list_filter.h"
#include "models/chat_room.h"
#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// The chat store's labels: the user's chat labels and which rooms carry them, the list filter, the search
// keyword and the filtered list the screens show (kept while nothing it depends on changed).
class ChatListLabels : public QObject {
    Q_OBJECT
public:
    using RoomList = QList<ChatRoom>;

    struct Services {
        std::function<QCoro::Task<ApiResponse<ChatLabelSnapshot>>()> fetchLabelSnapshot;
        std::function<QCoro::Task<ApiResponse<ChatLabel>>(QString name)> createLabel;
        std::function<QCoro::Task<ApiResponse<bool>>(qint64 id, std::optional<QString> name,
                                                     std::optional<int> sortOrder)>
            updateLabel;
        std::function<QCoro::Task<ApiResponse<bool>>(qint64 id)> deleteLabel;
        std::function<QCoro::Task<ApiResponse<bool>>(qint64 labelId, int chatType, qint64 targetId, bool add)>
            toggleLabelItem;
        // Shows a refusal of the service to the user.
        std::function<void(const QString& text)> toast;
    };

    explicit ChatListLabels(Services services, QObject* parent = nullptr);

    const QList<ChatLabel>& labels() const { return m_labels; }
    qint64 revision() const { return m_revision; }
    QCoro::Task<> refresh();
    QList<ChatLabel> customLabels() const;
    std::optional<qint64> favoritesLabelId() const;
    QSet<qint64> labelIdsForRoom(const ChatRoom& room) const;
    [[nodiscard]] QCoro::Task<bool> toggleRoomLabel(ChatRoom room, qint64 labelId, bool add);
    [[nodiscard]] QCoro::Task<std::optional<ChatLabel>> createLabel(QString name);
    [[nodiscard]] QCoro::Task<std::optional<ChatLabel>> createLabelWithRooms(QString name,
                                                                             QList<ChatRoom> rooms);
    [[nodiscard]] QCoro::Task<bool> renameLabel(qint64 labelId, QString name);
    [[nodiscard]] QCoro::Task<bool> deleteLabel(qint64 labelId);
    [[nodiscard]] QCoro::Task<bool> reorderCustomLabels(QList<qint64> labelIds);

    void setFilter(ChatListFilterKind kind, std::optional<qint64> labelId = std::nullopt);
    ChatListFilterSelection filterSelection() const;
    QString searchKeyword() const { return m_searchKeyword; }
    void setSearchKeyword(const QString& keyword);

    // `rooms` (the store's list at `roomsRevision`) filtered; the same list object (shared data) while
    // rooms, labels, filter and keyword stay as they were.
    RoomList displayRooms(const RoomList& rooms, qint64 roomsRevision) const;
    void forgetDisplayMemo() { m_displayMemo.reset(); }

    // Sign-out: no labels, no filter, no keyword; answers to requests still running are dropped. Quiet: the
    // store notifies once for the whole reset.
    void reset();

Q_SIGNALS:
    void changed();

private:
    void applySnapshot(const ChatLabelSnapshot& snapshot);
    void replaceMemberships(QHash<ChatLabelRoomKey, QSet<qint64>> memberships);
    void toast(const QString& text) const;

    Services m_services;
    // Advanced by reset(): a snapshot that arrives for the previous user is dropped.
    quint64 m_session = 0;

    ChatListFilterKind m_filterKind = ChatListFilterKind::all;
    std::optional<qint64> m_filterLabelId;
    QString m_searchKeyword;
    QList<ChatLabel> m_labels;
    QHash<ChatLabelRoomKey, QSet<qint64>> m_memberships;
    qint64 m_revision = 0;

    struct DisplayMemo {
        qint64 roomsRevision = 0;
        qint64 labelsRevision = 0;
        ChatListFilterKind kind = ChatListFilterKind::all;
        std::optional<qint64> labelId;
        QString search;
        RoomList rooms;
    };
    mutable std::optional<DisplayMemo> m_displayMemo;
};
