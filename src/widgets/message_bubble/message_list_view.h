#pragma once

#include "widgets/message_bubble/chat_message_item.h"
#include "widgets/message_bubble/media/message_bubble_cache_snapshot.h"
#include "widgets/message_bubble/message_row_geometry.h"
#include "widgets/painted_picture_loads.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <vector>

class AudioPlayer;
class ChatStore;
class ClockTimer;
class MediaCacheService;
class MessageAttachmentsController;
class MessageContextMenu;
class MessageLinkCardBubble;
class MessageMenuController;
class MessageRowLayout;
class PressAndHoldRecognizer;
class SignalRProvider;

// What the message views read beyond each row: names from the chat store, files from the media cache, and
// the hub a link card asks again through. Any may be null (then names come from the message, Save As finds
// no cached file and a link card's retry fails).
struct MessageViewContext {
    ChatStore* chatStore = nullptr;
    MediaCacheService* mediaCache = nullptr;
    SignalRProvider* signalR = nullptr;
};

// The open conversation's messages as one painted, virtualised list, newest at the bottom. No widget per
// message: each row is laid out once per (message state, width) and that layout serves heights, painting
// and hit-testing. The conversation owns the rows (item 0 is the newest) and hands them in; a change of one
// row's acknowledgement, recall or upload state relays out and repaints only that row. Offsets are counted
// from the newest end, so appending older pages moves nothing on screen.
// The view paints, scrolls, hit-tests and applies row changes; the rows and their placing are a
// `MessageRowGeometry`, what rows carry beyond text a `MessageAttachmentsController`, and the menus a
// `MessageMenuController`.
class MessageListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int edgePadding = MessageRowGeometry::edgePadding;
    static constexpr int loaderHeight = 56;  // a 24 px spinner with 16 px above and below
    static constexpr int nearOldestPx = 400; // how close to the oldest end asks for the next page
    static constexpr int frameMs = 16;       // repaints of rows whose content moves (spinners, fades)

    explicit MessageListView(MessageViewContext context, QWidget* parent = nullptr);
    const MessageViewContext& viewContext() const { return m_context; }
    ~MessageListView() override;

    // Replaces the rows (index 0: the newest). Rows on screen stay where they are unless the view is at the
    // newest end, where it stays.
    void setItems(QList<ChatMessageItem> items);
    // Adds rows at the oldest end (an older page) and lays out only those; the rows on screen stay where they
    // are. False, with nothing changed, when the shown rows are not laid out for the current width.
    bool appendOlder(QList<ChatMessageItem> older);
    // Replaces the row of the same message id, if shown; only that row is laid out again.
    void updateItem(const ChatMessageItem& item);
    // Row changes as the conversation reports them; only the rows they name are laid out. Rows on screen stay
    // where they are, except that the view at the newest end stays there.
    // Inserts `rows` (newest first, ids not shown yet) so that the first of them lands at `index`.
    void insertRows(int index, QList<ChatMessageItem> rows);
    // Removes the rows of these messages; ids not shown are ignored.
    void removeRows(const QStringList& messageIds);
    // The row at `index` takes `item`, even under another message id (a sent message took its server id).
    void replaceRow(int index, ChatMessageItem item);
    int count() const { return m_geometry.count(); }
    const ChatMessageItem* itemAt(int index) const;
    int indexOfMessage(const QString& messageId) const;

    // The loader row at the oldest end: present while a further page exists; a spinner while loading.
    void setHasMore(bool hasMore);
    void setLoadingMore(bool loading);
    bool hasMore() const { return m_hasMore; }
    bool isLoadingMore() const { return m_loadingMore; }

    // Pixels between the bottom of the viewport and the newest end of the list (0: at the newest message).
    int distanceFromNewest() const;
    void setDistanceFromNewest(int px);
    void scrollToNewest() { setDistanceFromNewest(0); }
    int contentHeight() const { return m_geometry.contentHeight(); }

    // The row of a message in viewport coordinates; null when unknown.
    QRect rowRect(const QString& messageId) const;
    // The row's layout at the current width (made when missing).
    const MessageRowLayout* rowLayout(const QString& messageId) const;
    // How many row layouts were made since the view was created (caching is visible to tests).
    int layoutsMade() const { return m_geometry.layoutsMade(); }
    // How many times that row was painted since the view was created.
    int rowPaints(const QString& messageId) const { return m_rowPaints.value(messageId); }
    // The row's media cache facts as last taken.
    MessageBubbleCacheSnapshot cacheSnapshot(const QString& messageId) const;
    // Whether the frame timer runs: only while a row on screen has moving content.
    bool isRepaintingFrames() const;
    // The view state of a shown link-card message; else null.
    MessageLinkCardBubble* linkCard(const QString& messageId) const;
    // The live player of an audio message, keyed "audio_" + id, once its card was touched; else null.
    AudioPlayer* audioPlayer(const QString& messageId) const;

    // Opens the message menu of that row (a long press or right click does the same), unless the row is in
    // multi-select mode or a menu is already open.
    void showActionSheet(const QString& messageId);
    MessageContextMenu* openMenu() const;
    // The avatar's long press: the moderation sheet in a group.
    void handleAvatarLongPress(const QString& messageId);

Q_SIGNALS:
    void distanceFromNewestChanged(int px);
    // The view came within `nearOldestPx` of the oldest end.
    void nearOldestEnd();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    using Row = MessageRowGeometry::Row;
    // A row for a new item: its cache facts taken, its sender named; not laid out yet.
    Row newRow(ChatMessageItem item) const;
    struct Anchor {
        QString id;
        int viewportY = 0;
        bool atNewest = true;
    };

    // Whether a row built from `item` looks as one built from `before` (same message and states).
    static bool sameRowState(const ChatMessageItem& before, const ChatMessageItem& item);
    // Takes `items` when they are the shown rows with older ones after them; false leaves `items` alone.
    bool appendAtOldestEnd(QList<ChatMessageItem>& items);
    void watch(Row& row);
    void unwatch(Row& row);
    // A row's layout at `width`: the row's item with what the view knows (texts, theme, names, avatar) and
    // what the attachments controller paints for it.
    std::shared_ptr<MessageRowLayout> makeLayout(const Row& row, int width) const;
    void ensureLayout(const Row& row) const;
    void relayoutRow(const QString& messageId);
    void relayoutAll();
    void recomputeOffsets();
    // The content height after a change at the oldest end; recomputes the offsets when they are stale.
    void updateContentHeight();
    // The space the loader row takes at the oldest end.
    int loaderSpace() const;
    void updateScrollRange();
    // The row to keep still on screen; never one of `leaving`, the rows about to go.
    Anchor captureAnchor(const QSet<QString>& leaving = {}) const;
    void restoreAnchor(const Anchor& anchor);
    int rowTopInContent(const Row& row) const;
    int rowIndexAtViewportY(int y) const;
    int scrollTop() const;
    int viewTop() const;
    QImage avatarFor(const ChatMessage& message) const;
    void onAvatarLoaded(const QString& url);
    void onStoreChanged();
    void onSettingsChanged();
    void onPictureChanged(const QString& url);
    // Calls `visit` with each row that reaches into the viewport band top..bottom (inclusive) and the row's
    // top in the viewport, its layout made.
    void forEachRowBetween(int top, int bottom, const std::function<void(const Row&, int)>& visit);
    void refreshKnownNames();
    void handleContentTap(int rowIndex, QPoint viewportPoint);
    void handleTap(int rowIndex, int hit);
    std::pair<int, int> hitAt(QPoint viewportPoint) const; // row index, MessageRowLayout::Hit

    MessageViewContext m_context;
    MessageRowGeometry m_geometry;
    std::unique_ptr<MessageAttachmentsController> m_attachments;
    std::unique_ptr<MessageMenuController> m_menus;
    bool m_hasMore = false;
    bool m_loadingMore = false;
    bool m_markdown = true;
    QHash<QString, int> m_rowPaints;
    mutable PaintedPictureLoads m_avatars{this, QStringLiteral("[MessageList]"),
                                          [this](const QString& url) { onAvatarLoaded(url); }};
    PressAndHoldRecognizer* m_hold;
    ClockTimer* m_spinnerTimer;
    int m_spinnerAngle = 0;
    std::shared_ptr<QSet<QString>> m_friendAccounts;
    QPoint m_pressPoint;
    int m_pressRow = -1;
    int m_pressHit = 0;
};
