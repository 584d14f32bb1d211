#pragma once

#include "models/chat_room.h"
#include "state/chat_store_room_key.h"
#include "utils/api_response.h"
#include "widgets/painted_picture_loads.h"

#include <QAbstractScrollArea>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>

#include <functional>
#include <optional>

class ChatStore;
class MediaCacheService;
class ClockTimer;
class PressAndHoldRecognizer;

// The chat tab's room list: pinned rooms in a collapsible section on top, a dashed divider, then the other
// rooms, each a painted tile (avatar, name, preview, time, unread pill). Only the rows in view are painted;
// rows are plain positions over the rooms handed in, so a store change re-models in one pass. A tap opens
// the room, a long press (or the context-menu key) offers pin, labels and, for direct rooms, clearing. Every
// change goes to the service first and to the store once the service agreed. Running pin changes and
// clears are kept per room, so a room that moves keeps them.
class ChatListWidget : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int tileHeight = 72;
    static constexpr int sectionHeaderHeight = 40;
    static constexpr int dividerHeight = 9;
    static constexpr int topGap = 2;
    static constexpr int endSpace = 18;
    static constexpr qint64 pinFeedbackMs = 2000;

    struct Params {
        QList<ChatRoom> chatRooms;
        bool isFiltered = false;
        bool isLoading = false;
        bool hasLoaded = false;
        std::optional<QString> selectedRoomId;
        // The open room's kind when its address names it; none matches either kind.
        std::optional<ChatType> selectedType;
        bool replaceRoute = false;
        // Why the last load failed; with no rooms, the list shows it and a click retries.
        QString loadFailure;
        std::function<void()> onRetry;
    };

    // The service calls and the navigation the list makes; defaultServices() are the real ones.
    struct Services {
        std::function<QCoro::Task<ApiResponse<bool>>(qint64 groupId, bool pin)> updateGroupPin;
        std::function<QCoro::Task<ApiResponse<bool>>(qint64 friendId, bool pin, qint64 playerId)>
            updateDirectPin;
        std::function<QCoro::Task<ApiResponse<qint64>>(qint64 friendId, qint64 playerId)> clearDirectChat;
        std::function<qint64()> currentUserId;
        std::function<void(QWidget* context, const QString& location, bool replace)> navigate;
    };
    static Services defaultServices(MediaCacheService* mediaCache);

    enum class RowKind { pinnedHeader, pinnedRoom, divider, room };
    struct Row {
        RowKind kind;
        int roomIndex; // into Params::chatRooms; -1 for the header and the divider
        int top;
        int height;
    };

    ChatListWidget(ChatStore* store, Services services, QWidget* parent = nullptr);
    ~ChatListWidget() override;

    void setParams(Params params);
    const Params& params() const { return m_params; }

    // What the list shows: its rows, the empty-state text ("" for an empty area) and the spinner.
    const QList<Row>& rows() const { return m_rows; }
    QString emptyText() const;
    // The list is empty because its load failed: the failure shows, and a click retries.
    bool showsLoadFailure() const;
    bool showsSpinner() const { return m_params.chatRooms.isEmpty() && m_params.isLoading; }
    bool isPinnedSectionExpanded() const { return m_pinnedExpanded; }
    void setPinnedSectionExpanded(bool expanded);
    // The tile of a room in viewport coordinates; empty when it is not laid out.
    QRect tileRect(const ChatStoreRoomKey& key) const;
    bool isSelected(const ChatRoom& room) const;
    // The "Temp" badge: direct rooms with a temporary peer only.
    static bool showsTemporaryBadge(const ChatRoom& room);
    // The name and one-line preview a row lays out: cut, since a service may send megabytes.
    static QString shownName(const ChatRoom& room);
    static QString shownPreview(const ChatRoom& room);
    bool isPinRunning(const ChatStoreRoomKey& key) const { return m_pinning.contains(key); }
    bool isClearRunning(const ChatStoreRoomKey& key) const { return m_clearing.contains(key); }

    // The tile's actions, also reached by tap and long press.
    void openRoom(const ChatRoom& room);
    QCoro::Task<> showLongPressSheet(ChatRoom room);
    QCoro::Task<> togglePin(ChatRoom room, bool pinned);
    QCoro::Task<> confirmAndClear(ChatRoom room);
    QCoro::Task<> handleDelete(ChatRoom room);

Q_SIGNALS:
    // Every scroll of the list: `delta` positive when the content moves up, `position` the offset after it.
    void scrolled(double delta, double position);
    // The end of a scroll gesture (the wheel stopping, a drag of the bar ending).
    void scrollEnded();
    // A pointer went down on the list.
    void pressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void relayout();
    void updateScrollRange();
    int rowAt(int y) const;
    const ChatRoom* roomOfRow(int row) const;
    void paintTile(QPainter& painter, const ChatRoom& room, const QRect& rect) const;
    void paintHeader(QPainter& painter, const QRect& rect) const;
    void paintDivider(QPainter& painter, const QRect& rect) const;
    void paintEmpty(QPainter& painter) const;
    void showFeedback(const QString& text, qint64 forMs);

    QPointer<ChatStore> m_store;
    Services m_services;
    Params m_params;
    QList<Row> m_rows;
    int m_contentHeight = 0;
    bool m_pinnedExpanded = true;
    int m_lastScroll = 0;
    QSet<ChatStoreRoomKey> m_pinning;
    QSet<ChatStoreRoomKey> m_clearing;
    mutable PaintedPictureLoads m_avatars{this, QStringLiteral("[ChatList]"),
                                          [this](const QString&) { viewport()->update(); }};
    PressAndHoldRecognizer* m_hold;
    int m_pressedRow = -1;
    // The wheel has no end of its own: a short pause after the last step ends the scroll.
    ClockTimer* m_scrollEnd;
};
