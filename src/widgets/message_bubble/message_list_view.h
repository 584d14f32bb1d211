#pragma once

#include "widgets/message_bubble/chat_message_item.h"
#include "widgets/message_bubble/media/message_bubble_cache_snapshot.h"
#include "widgets/painted_picture_loads.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <vector>

class ChatStore;
class ClockTimer;
class MediaCacheService;
class MessageContextMenu;
class MessageRowLayout;
class PressAndHoldRecognizer;
class AudioPlayer;
class MessageLinkCardBubble;
class MessageRowContent;
struct MessageMediaRow;

// What the message views read beyond each row: names from the chat store, files from the media cache.
// Either may be null (then names come from the message and Save As finds no cached file).
struct MessageViewContext {
    ChatStore* chatStore = nullptr;
    MediaCacheService* mediaCache = nullptr;
};

// The open conversation's messages as one painted, virtualised list, newest at the bottom. No widget per
// message: each row is laid out once per (message state, width) and that layout serves heights, painting
// and hit-testing. The conversation owns the rows (item 0 is the newest) and hands them in; a change of one
// row's acknowledgement, recall or upload state relays out and repaints only that row. Offsets are counted
// from the newest end, so appending older pages moves nothing on screen.
class MessageListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int edgePadding = 8;
    static constexpr int loaderHeight = 56;  // a 24 px spinner with 16 px above and below
    static constexpr int nearOldestPx = 400; // how close to the oldest end asks for the next page
    static constexpr int frameMs = 16;       // repaints of rows whose content moves (spinners, fades)

    explicit MessageListView(MessageViewContext context, QWidget* parent = nullptr);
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
    int count() const { return int(m_rows.size()); }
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
    int contentHeight() const { return m_contentHeight; }

    // The row of a message in viewport coordinates; null when unknown.
    QRect rowRect(const QString& messageId) const;
    // The row's layout at the current width (made when missing).
    const MessageRowLayout* rowLayout(const QString& messageId) const;
    // How many row layouts were made since the view was created (caching is visible to tests).
    int layoutsMade() const { return m_layoutsMade; }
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
    struct Row {
        ChatMessageItem item;
        mutable std::shared_ptr<MessageRowLayout> layout;
        QString senderName;
        MessageBubbleCacheSnapshot snapshot;
        int bottom = 0; // distance of the row's bottom edge from the content's bottom
        QList<QMetaObject::Connection> connections;
    };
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
    void ensureLayout(const Row& row) const;
    void relayoutRow(const QString& messageId);
    void relayoutAll();
    void recomputeOffsets();
    // The content height after a change at the oldest end; recomputes the offsets when they are stale.
    void updateContentHeight();
    void updateScrollRange();
    // The row to keep still on screen; never one of `leaving`, the rows about to go.
    Anchor captureAnchor(const QSet<QString>& leaving = {}) const;
    void reindexFrom(int index);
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
    void onMediaCacheChanged();
    void takeSnapshot(Row& row) const;
    bool isPictureRow(const Row& row) const;
    // Starts what a painted picture row needs: its picture's decode and, once, its thumbnail download.
    void preparePicture(const Row& row);
    void openPicture(int rowIndex);
    void retryThumbnail(int rowIndex);
    // Video, audio and file rows: their content, their downloads (queued once while drawn) and their taps.
    bool isMediaRow(const Row& row) const;
    std::shared_ptr<const MessageMediaRow> buildMediaRow(const Row& row) const;
    void prepareMedia(const Row& row);
    void tapMedia(int rowIndex, bool retry);
    void placeAudioPlayers();
    // Red-packet and link-card rows: their painted card, the link cards' view states and their taps.
    bool isCardRow(const Row& row) const;
    std::shared_ptr<const MessageRowContent> buildCard(const Row& row) const;
    void followLinkCard(const Row& row);
    void dropGoneLinkCards();
    // Calls `visit` with each row that reaches into the viewport band top..bottom (inclusive) and the row's
    // top in the viewport, its layout made.
    void forEachRowBetween(int top, int bottom, const std::function<void(const Row&, int)>& visit);
    bool rowAnimating(const Row& row, qint64 nowMs) const;
    // One frame: repaints the rows on screen whose content moves; stops the timer when there are none.
    void repaintMovingRows();
    void tapCard(int rowIndex);
    void refreshKnownNames();
    void handleContentTap(int rowIndex, QPoint viewportPoint);
    void repositionMenu();
    void runMenuAction(const QString& messageId, int kind);
    void handleTap(int rowIndex, int hit);
    std::pair<int, int> hitAt(QPoint viewportPoint) const; // row index, MessageRowLayout::Hit

    MessageViewContext m_context;
    std::vector<Row> m_rows;
    QHash<QString, int> m_indexById;
    int m_contentHeight = 0;
    bool m_hasMore = false;
    bool m_loadingMore = false;
    bool m_markdown = true;
    int m_layoutWidth = 0;
    mutable int m_layoutsMade = 0;
    QHash<QString, int> m_rowPaints;
    // Thumbnails this view queued, by message id and source, until the cache reports on them.
    QSet<QString> m_thumbnailsQueued;
    // Video, poster, audio and file downloads this view queued ("<kind>:<message id>"), until the cache
    // reports on them.
    QSet<QString> m_mediaQueued;
    // Messages whose video page is being opened or is open.
    QSet<QString> m_videoOpening;
    QHash<QString, QPointer<AudioPlayer>> m_audioPlayers;
    QHash<QString, QPointer<MessageLinkCardBubble>> m_linkCards;
    mutable PaintedPictureLoads m_avatars{this, QStringLiteral("[MessageList]"),
                                          [this](const QString& url) { onAvatarLoaded(url); }};
    PressAndHoldRecognizer* m_hold;
    ClockTimer* m_spinnerTimer;
    ClockTimer* m_frameTimer;
    int m_spinnerAngle = 0;
    std::shared_ptr<QSet<QString>> m_friendAccounts;
    QPoint m_pressPoint;
    int m_pressRow = -1;
    int m_pressHit = 0;
    QPointer<MessageContextMenu> m_menu;
    QString m_menuMessageId;
};
