#pragma once

#include "widgets/message_bubble/message_row_geometry.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>

class AudioPlayer;
class ClockTimer;
class MediaCacheService;
class MessageLinkCardBubble;
class MessageListView;
class MessageRowContent;
struct MessageMediaRow;
struct MessageRowEnv;

// What the message list's rows carry besides text: pictures, video, audio and file media, the audio players
// laid over touched audio cards, red packets and link cards. It builds their painted content for a row's
// layout, queues their downloads (once per row while drawn), opens them on a tap, follows the media cache and
// repaints the rows whose content moves. Owned by the list, whose rows it reads through the geometry.
class MessageAttachmentsController : public QObject {
    Q_OBJECT
public:
    using Row = MessageRowGeometry::Row;
    struct Hooks {
        // Lays out and repaints one row again.
        std::function<void(const QString& messageId)> relayoutRow;
        // Calls `visit` with each row on screen and its top in the viewport, its layout made.
        std::function<void(const std::function<void(const Row&, int)>& visit)> forEachShownRow;
    };

    MessageAttachmentsController(MessageListView* view, MessageRowGeometry& geometry,
                                 MediaCacheService* mediaCache, Hooks hooks);
    ~MessageAttachmentsController() override;

    // The row's media cache facts, taken again.
    void takeSnapshot(Row& row) const;
    // The painted content of a picture, media or card row for its layout.
    void fillContent(const Row& row, MessageRowEnv& env) const;
    // A row was painted: starts what it needs (a decode, a download) and the frames while its content moves.
    void rowPainted(const Row& row, qint64 nowMs);

    // Taps on the row at `index`.
    void openPicture(int index);
    void retryThumbnail(int index);
    void tapMedia(int index, bool retry);
    void tapCard(int index);

    // Keeps the link card of a shown link-card row in step with its message, made when new.
    void followLinkCard(const Row& row);
    void dropLinkCard(const QString& messageId);
    // Drops the link cards of messages no longer listed.
    void dropGoneLinkCards();
    // Places the audio players over their cards; a player whose message left the list goes.
    void placeAudioPlayers();

    MessageLinkCardBubble* linkCard(const QString& messageId) const;
    AudioPlayer* audioPlayer(const QString& messageId) const;
    bool isRepaintingFrames() const;

    // As the in-app page does: only an address that parses, and the opener takes http(s) only.
    static void openWebAddress(const QString& address);

private:
    // Only rows whose own facts changed are laid out and painted again.
    void onMediaCacheChanged();
    bool isPictureRow(const Row& row) const;
    // Starts what a painted picture row needs: its picture's decode and, once, its thumbnail download.
    void preparePicture(const Row& row);
    // Video, audio and file rows: their content, their downloads (queued once while drawn) and their taps.
    bool isMediaRow(const Row& row) const;
    std::shared_ptr<const MessageMediaRow> buildMediaRow(const Row& row) const;
    void prepareMedia(const Row& row);
    // Red-packet and link-card rows: their painted card, the link cards' view states and their taps.
    bool isCardRow(const Row& row) const;
    std::shared_ptr<const MessageRowContent> buildCard(const Row& row) const;
    bool rowAnimating(const Row& row, qint64 nowMs) const;
    // One frame: repaints the rows on screen whose content moves; stops the timer when there are none.
    void repaintMovingRows();

    MessageListView* m_view;
    MessageRowGeometry& m_geometry;
    MediaCacheService* m_mediaCache;
    Hooks m_hooks;
    // Thumbnails this view queued, by message id and source, until the cache reports on them.
    QSet<QString> m_thumbnailsQueued;
    // Video, poster, audio and file downloads this view queued ("<kind>:<message id>"), until the cache
    // reports on them.
    QSet<QString> m_mediaQueued;
    // Messages whose video page is being opened or is open.
    QSet<QString> m_videoOpening;
    QHash<QString, QPointer<AudioPlayer>> m_audioPlayers;
    QHash<QString, QPointer<MessageLinkCardBubble>> m_linkCards;
    ClockTimer* m_frameTimer;
};
