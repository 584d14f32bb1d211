/*
 * Looks after what message rows show beyond text: pictures, video, audio, files, link cards and
 * red packets. fillContent() builds a row's content from facts already at hand and starts nothing;
 * rowPainted() then starts the decodes and downloads that the painted row needs. When the cache
 * reports a change, each media row's snapshot is taken anew and only the changed rows are laid out
 * again, which leads back to fillContent(). Taps arrive by row index and go to viewers, players,
 * retries or cards. Sets of queued ids keep repeated paints from asking for the same download
 * twice.
 */
#include "widgets/message_bubble/message_attachments_controller.h"

#include "l10n/app_localizations.h"
#include "platform/url_opener.h"
#include "services/media_cache_service.h"
#include "state/chat_actions.h"
#include "state/hub_status.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "widgets/media/audio_player.h"
#include "widgets/media/media_download_request.h"
#include "widgets/message_bubble/link_card/message_link_card_bubble.h"
#include "widgets/message_bubble/media/message_bubble_media_content.h"
#include "widgets/message_bubble/media/message_bubble_video_launcher.h"
#include "widgets/message_bubble/media/message_media_rows.h"
#include "widgets/message_bubble/media/message_picture_images.h"
#include "widgets/message_bubble/media/message_picture_opener.h"
#include "widgets/message_bubble/message_actions.h"
#include "widgets/message_bubble/message_list_view.h"
#include "widgets/message_bubble/message_row_layout.h"
#include "widgets/message_bubble/red_packet/message_red_packet_bubble.h"

#include <QSignalBlocker>
#include <QUrl>

namespace {

// Requests and snapshots have to use the same scope for a row, so both take it from here.
MediaCacheScope scopeOf(const ChatMessageItem& item) {
    return item.isGroup ? MediaCacheScope::group : MediaCacheScope::direct;
}

// Gathers what the content builders read. The snapshot is passed in, not taken here, so that a
// layout shows the same facts onMediaCacheChanged() compared.
MessageBubbleMediaContent mediaContentOf(const ChatMessageItem& item,
                                         const MessageBubbleCacheSnapshot& snapshot,
                                         MediaCacheService* cache) {
    MessageBubbleMediaContent content;
    content.message = item.message;
    if (item.message.media) {
        content.mediaBytes = item.message.media->bytes;
    }
    content.cacheScope = scopeOf(item);
    content.snapshot = snapshot;
    content.mediaCache = cache;
    content.forwardInfo = ForwardMessageDisplay::fromMessage(item.message, AppLocalizations::current());
    return content;
}

// Where a picture row's picture comes from, or none when it draws none.
std::optional<MessagePictureImages::Source> pictureSource(const MessagePictureContent& content,
                                                          const std::optional<QByteArray>& bytes) {
    using Kind = MessagePictureImages::Source::Kind;
    // Both reading and loading a picture derive the key here, so fillContent() finds what
    // preparePicture() loaded. The prefix keeps an address and a file of the same text apart.
    MessagePictureImages::Source source;
    switch (content.draw) {
    case MessagePictureContent::Draw::bytes:
        source.kind = Kind::bytes;
        source.bytes = bytes.value_or(QByteArray());
        // Carried bytes have no address to name them, so their size and hash do. When the bytes
        // change, the key normally changes and the picture is loaded anew.
        source.key = QStringLiteral("bytes:%1:%2").arg(source.bytes.size()).arg(qHash(source.bytes));
        return source;
    case MessagePictureContent::Draw::network:
        source.kind = Kind::network;
        source.location = content.drawSource;
        // The fallback is not part of the key: a change of the second address alone doesn't load
        // the picture again.
        source.fallback = content.fallbackSource;
        source.key = QStringLiteral("web:") + content.drawSource;
        return source;
    case MessagePictureContent::Draw::localFile:
    case MessagePictureContent::Draw::localThumbnail:
        source.kind = Kind::file;
        source.location = content.drawSource;
        source.key = QStringLiteral("file:") + content.drawSource;
        return source;
    case MessagePictureContent::Draw::broken:
        break;
    }
    return std::nullopt;
}

} // namespace

// The geometry is held by reference and must outlive this object. The cache may be null; content
// is still built then, but no downloads are requested.
MessageAttachmentsController::MessageAttachmentsController(MessageListView* view,
                                                           MessageRowGeometry& geometry,
                                                           MediaCacheService* mediaCache, Hooks hooks)
    : m_view(view)
    , m_geometry(geometry)
    , m_mediaCache(mediaCache)
    , m_hooks(std::move(hooks))
    , m_frameTimer(Clock::instance().createTimer(this)) {
    if (m_mediaCache) {
        connect(m_mediaCache, &MediaCacheService::changed, this,
                &MessageAttachmentsController::onMediaCacheChanged);
    }
    // The timer is only created and connected here. It starts when a row with moving content is
    // painted.
    connect(m_frameTimer, &ClockTimer::timeout, this, &MessageAttachmentsController::repaintMovingRows);
}

MessageAttachmentsController::~MessageAttachmentsController() = default;

// As the in-app page does: only an address that parses, and the opener takes http(s) only.
void MessageAttachmentsController::openWebAddress(const QString& address) {
    // Strict parsing rejects an address with stray characters, where the default mode would try to
    // repair it.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!address.trimmed().isEmpty() && url.isValid()) {
        UrlOpener::instance().open(url);
    }
}

// The three kinds of row exclude each other by message type, so at most one of the env fields is
// set. A recalled message matches none of them and gets no content here.
void MessageAttachmentsController::fillContent(const Row& row, MessageRowEnv& env) const {
    if (isPictureRow(row)) {
        auto picture = std::make_shared<MessagePictureRow>();
        const MessageBubbleMediaContent content = mediaContentOf(row.item, row.snapshot, m_mediaCache);
        picture->content = MessagePictureContent::build(content);
        picture->aspectRatio = row.item.message.media->aspectRatio;
        picture->forwarded = content.forwardInfo.has_value();
        if (const auto source = pictureSource(picture->content, content.mediaBytes)) {
            // Asks only for what is known. On the first layout this is usually nothing, and the
            // row is drawn without a picture until a load started by rowPainted() delivers one.
            const MessagePictureImages::Picture known =
                MessagePictureImages::instance().picture(row.item.message.id, source->key);
            picture->image = known.image;
            picture->naturalSize = known.naturalSize;
            picture->loadFailed = known.status == MessagePictureImages::Status::failed;
            picture->loaded = known.status == MessagePictureImages::Status::ready;
            // A host set here marks the picture as waiting for consent; openPicture() tests it to
            // decide between loading and opening.
            if (known.status == MessagePictureImages::Status::held) {
                picture->heldHost = QUrl(source->location).host();
            }
        }
        env.picture = std::move(picture);
    } else if (isMediaRow(row)) {
        env.media = buildMediaRow(row);
    } else if (isCardRow(row)) {
        env.content = buildCard(row);
    }
}

// Starts work for rows that really reach the screen, so a long history doesn't load all its media
// at once. It runs on each paint, and everything it calls has to be cheap when repeated.
void MessageAttachmentsController::rowPainted(const Row& row, qint64 nowMs) {
    // A painted row whose content moves keeps the frames coming; the timer stops itself when none is left.
    if (!m_frameTimer->isActive() && rowAnimating(row, nowMs)) {
        m_frameTimer->start(MessageListView::frameMs);
    }
    if (row.layout->picture()) {
        preparePicture(row);
    } else if (row.layout->media()) {
        prepareMedia(row);
    }
}

void MessageAttachmentsController::dropLinkCard(const QString& messageId) {
    // take() removes the entry before the card is deleted, so nothing can find it in the map
    // meanwhile. An unknown id does nothing.
    if (MessageLinkCardBubble* gone = m_linkCards.take(messageId)) {
        delete gone;
    }
}

// ---- picture messages

bool MessageAttachmentsController::isPictureRow(const Row& row) const {
    // fillContent() and preparePicture() dereference the media of picture rows, which the media
    // test here makes possible.
    return !row.item.showsRecallNotice() && row.item.message.media &&
           row.item.message.type == MessageType::image;
}

// A row without media gets a default snapshot, which also clears the facts left from an earlier
// version of the message.
void MessageAttachmentsController::takeSnapshot(Row& row) const {
    row.snapshot = row.item.message.media
                       ? MessageBubbleCacheSnapshot::build(m_mediaCache, scopeOf(row.item), row.item.message)
                       : MessageBubbleCacheSnapshot();
}

// The signal doesn't say which file changed, so each row with media is compared with its former
// snapshot.
void MessageAttachmentsController::onMediaCacheChanged() {
    // Only rows whose own facts changed are laid out and painted again.
    QStringList changed;
    for (Row& row : m_geometry.rows()) {
        if (!row.item.message.media) {
            continue;
        }
        const MessageBubbleCacheSnapshot before = row.snapshot;
        takeSnapshot(row);
        if (row.snapshot != before) {
            changed.append(row.item.message.id);
            // A state other than idle shows that the cache has taken up the request, so the mark
            // has done its work. Removing it allows a new automatic request if the state later
            // returns to idle.
            if (row.snapshot.imageThumbState.status != MediaDownloadStatus::idle) {
                m_thumbnailsQueued.remove(row.item.message.id);
            }
            const QString id = row.item.message.id;
            // The prefixes must match those prepareMedia() uses. For message 42 a poster that
            // starts downloading removes "poster:42" and leaves "video:42" in place.
            const std::pair<const char*, const MediaDownloadState*> states[] = {
                {"video:", &row.snapshot.videoState},
                {"poster:", &row.snapshot.posterState},
                {"audio:", &row.snapshot.audioState},
                {"file:", &row.snapshot.fileState}};
            for (const auto& [kind, state] : states) {
                if (state->status != MediaDownloadStatus::idle) {
                    m_mediaQueued.remove(QLatin1String(kind) + id);
                }
            }
        }
    }
    // Runs after the loop because the hook lays rows out again, which shouldn't happen while the
    // rows are being walked.
    for (const QString& id : std::as_const(changed)) {
        m_hooks.relayoutRow(id);
    }
}

// Decoding for display and fetching the thumbnail into the cache are separate steps: the first can
// draw from a source at hand while the second is still queued.
void MessageAttachmentsController::preparePicture(const Row& row) {
    const MessagePictureRow& picture = *row.layout->picture();
    const MessagePictureContent& content = picture.content;
    const QString id = row.item.message.id;
    if (const auto source = pictureSource(content, row.item.message.media->bytes)) {
        MessagePictureImages::instance().ensure(id, *source);
    }
    // The mark covers the time between the request and the first change of state. Without it,
    // every repaint in that gap would queue the same thumbnail again.
    if (content.shouldQueueThumbnail() && m_mediaCache && !m_thumbnailsQueued.contains(id)) {
        m_thumbnailsQueued.insert(id);
        requestPictureDownload(m_view, m_mediaCache, content.providerKey, content.thumbnailSource,
                               scopeOf(row.item), true, MediaCacheService::FetchOrigin::automatic,
                               QStringLiteral("[MessageList]"));
    }
}

// Skips the queued mark on purpose of the tap: a request the user makes goes out even if an
// automatic one was made before. The veil is tested again, since the download may have recovered
// between the drawing and the tap.
void MessageAttachmentsController::retryThumbnail(int index) {
    const Row& row = m_geometry.row(index);
    m_view->rowLayout(row.item.message.id);
    const MessagePictureRow* picture = row.layout->picture();
    if (!picture || !picture->content.showRetryVeil || !m_mediaCache) {
        return;
    }
    // The user's tap: queued again ahead of other downloads.
    requestPictureDownload(m_view, m_mediaCache, picture->content.providerKey,
                           picture->content.thumbnailSource, scopeOf(row.item), true,
                           MediaCacheService::FetchOrigin::userAction, QStringLiteral("[MessageList]"));
}

// One tap does one thing: it either releases a held picture or opens the viewer.
void MessageAttachmentsController::openPicture(int index) {
    const Row& row = m_geometry.row(index);
    m_view->rowLayout(row.item.message.id);
    const MessagePictureRow* picture = row.layout->picture();
    if (!picture) {
        return;
    }
    if (!picture->heldHost.isEmpty()) {
        // The click loads a picture held for its host; the next one opens it.
        if (const auto source = pictureSource(picture->content, row.item.message.media->bytes)) {
            // Allows exactly the addresses of this source, and starts the load at once instead of
            // waiting for the next paint.
            MessagePictureImages::instance().allow(row.item.message.id, *source);
        }
        return;
    }
    // The callback keeps a guarded view pointer and the id, not the row: rows can move or
    // disappear while the viewer prepares. indexOfMessage() then tells whether the message is
    // still listed.
    QPointer<MessageListView> self(m_view);
    const QString id = row.item.message.id;
    spawnDetached(m_view,
                  MessagePictureOpener::open(
                      QPointer<QWidget>(m_view->window()), picture->content, row.item.message.media->bytes,
                      scopeOf(row.item), QPointer<MediaCacheService>(m_mediaCache),
                      [self, id] { return self && self->isVisible() && self->indexOfMessage(id) >= 0; }),
                  QStringLiteral("[MessageList]"));
}

// ---- video, audio and file messages

bool MessageAttachmentsController::isMediaRow(const Row& row) const {
    const MessageType type = row.item.message.type;
    return !row.item.showsRecallNotice() && row.item.message.media &&
           (type == MessageType::video || type == MessageType::audio || type == MessageType::file);
}

// Called for rows that passed isMediaRow(), so the media is set and the default branch of the
// switch can only mean a file.
std::shared_ptr<const MessageMediaRow> MessageAttachmentsController::buildMediaRow(const Row& row) const {
    auto media = std::make_shared<MessageMediaRow>();
    const MessageBubbleMediaContent content = mediaContentOf(row.item, row.snapshot, m_mediaCache);
    media->forwarded = content.forwardInfo.has_value();
    media->isMe = row.item.message.isMe;
    switch (row.item.message.type) {
    case MessageType::video: {
        media->kind = MessageMediaRow::Kind::video;
        media->video = MessageVideoContent::build(content);
        MessagePictureImages::Source poster;
        // A local poster goes before its address, in the same order as in prepareMedia(). If the
        // two differed, the row would look for a key that was never loaded.
        if (media->video.localPoster && !media->video.localPoster->isEmpty()) {
            poster.kind = MessagePictureImages::Source::Kind::file;
            poster.location = *media->video.localPoster;
        } else if (media->video.hasPosterAddress()) {
            poster.kind = MessagePictureImages::Source::Kind::network;
            poster.location = media->video.posterAddress;
        }
        if (!poster.location.isEmpty()) {
            // When the poster moves from its address to a local copy the key changes, but
            // picture() still returns the older image. As only the image is used here, the poster
            // doesn't flicker during the switch.
            poster.key = QStringLiteral("poster:") + poster.location;
            media->poster = MessagePictureImages::instance().picture(row.item.message.id, poster.key).image;
        }
        break;
    }
    case MessageType::audio:
        media->kind = MessageMediaRow::Kind::audio;
        media->audio = MessageAudioContent::build(content);
        break;
    default:
        media->kind = MessageMediaRow::Kind::file;
        media->file = MessageFileContent::build(content);
        break;
    }
    return media;
}

// The video or audio file itself is requested at normal priority and the poster at high priority,
// because the poster is what the row needs to draw.
void MessageAttachmentsController::prepareMedia(const Row& row) {
    const MessageMediaRow& media = *row.layout->media();
    const QString id = row.item.message.id;
    // Kind and id together form the mark, so one message can have its video and its poster under
    // way at the same time. Without a cache no mark is set, and nothing is requested.
    auto queue = [&](const char* kind, const std::optional<QString>& provider, const QString& path,
                     MessageType type, bool high) {
        const QString key = QLatin1String(kind) + id;
        if (!m_mediaCache || m_mediaQueued.contains(key)) {
            return;
        }
        m_mediaQueued.insert(key);
        requestMediaDownload(m_view, m_mediaCache, provider, path, scopeOf(row.item), type, high,
                             MediaCacheService::FetchOrigin::automatic, QStringLiteral("[MessageList]"));
    };
    switch (media.kind) {
    case MessageMediaRow::Kind::video:
        if (media.video.shouldQueueVideo()) {
            queue("video:", media.video.providerKey, media.video.storedPath.trimmed(), MessageType::video,
                  false);
        }
        if (media.video.shouldQueuePoster()) {
            queue("poster:", media.video.providerKey, media.video.posterSource, MessageType::image, true);
        }
        // The poster goes into the same image store as the pictures, under the message id. A row
        // is either a picture or a video, so the two don't compete for the entry.
        if (media.video.localPoster && !media.video.localPoster->isEmpty()) {
            MessagePictureImages::Source poster;
            poster.kind = MessagePictureImages::Source::Kind::file;
            poster.location = *media.video.localPoster;
            poster.key = QStringLiteral("poster:") + poster.location;
            MessagePictureImages::instance().ensure(id, poster);
        } else if (media.video.hasPosterAddress()) {
            MessagePictureImages::Source poster;
            poster.kind = MessagePictureImages::Source::Kind::network;
            poster.location = media.video.posterAddress;
            poster.key = QStringLiteral("poster:") + poster.location;
            MessagePictureImages::instance().ensure(id, poster);
        }
        break;
    case MessageMediaRow::Kind::audio:
        if (media.audio.shouldQueueAudio()) {
            queue("audio:", media.audio.providerKey, media.audio.storedPath.trimmed(), MessageType::audio,
                  false);
        }
        break;
    case MessageMediaRow::Kind::file:
        if (media.file.shouldQueueFile()) {
            queue("file:", media.file.providerKey, media.file.storedPath.trimmed(), MessageType::file, false);
        }
        break;
    }
}

// The retry flag matters for videos only; a file decides through its own tap() whether the tap
// saves, retries or does nothing.
void MessageAttachmentsController::tapMedia(int index, bool retry) {
    const Row& row = m_geometry.row(index);
    m_view->rowLayout(row.item.message.id);
    const MessageMediaRow* media = row.layout->media();
    if (!media) {
        return;
    }
    const QString id = row.item.message.id;
    QPointer<MessageListView> self(m_view);
    // Shared by the viewer and Save As, which both finish later. It is true only while the view
    // exists, is visible and still lists the message.
    auto stillShown = [self, id] { return self && self->isVisible() && self->indexOfMessage(id) >= 0; };
    switch (media->kind) {
    case MessageMediaRow::Kind::video: {
        if (retry) {
            // The queued mark is not consulted, as with a thumbnail: the user's tap asks again in
            // any case.
            if (m_mediaCache) {
                requestMediaDownload(m_view, m_mediaCache, media->video.providerKey,
                                     media->video.storedPath.trimmed(), scopeOf(row.item), MessageType::video,
                                     false, MediaCacheService::FetchOrigin::userAction,
                                     QStringLiteral("[MessageList]"));
            }
            break;
        }
        // The flag functions can be called after this controller is gone. They then report that
        // nothing is opening and ignore any change.
        QPointer<MessageAttachmentsController> flags(this);
        MessageBubbleVideoLauncher::Flag opening{
            [flags, id] { return flags && flags->m_videoOpening.contains(id); },
            [flags, id](bool on) {
                if (flags) {
                    // Both branches are cast to void because insert and remove return different
                    // types, which the conditional operator can't combine.
                    on ? void(flags->m_videoOpening.insert(id)) : void(flags->m_videoOpening.remove(id));
                }
            }};
        spawnDetached(m_view,
                      MessageBubbleVideoLauncher::openViewer(
                          QPointer<QWidget>(m_view->window()), media->video.playbackSource,
                          media->video.viewerAspectRatio, row.item.message.media->bytes, stillShown, opening),
                      QStringLiteral("[MessageList]"));
        break;
    }
    case MessageMediaRow::Kind::audio: {
        // The lookup creates an empty slot on the first tap. A slot whose player has been deleted
        // elsewhere reads as null too, and gets a new player in the same way.
        QPointer<AudioPlayer>& player = m_audioPlayers[media->audio.key];
        if (!player) {
            // The viewport is the parent, so the player is drawn over the rows and is deleted with
            // the viewport at the latest.
            player = new AudioPlayer(media->audio.source, m_view->viewport());
            // Positioned before it is shown, so it doesn't appear in the corner of the viewport
            // first.
            placeAudioPlayers();
            player->show();
        }
        player->togglePlay();
        break;
    }
    case MessageMediaRow::Kind::file:
        switch (media->file.tap()) {
        case MessageFileContent::Tap::save:
            spawnDetached(
                m_view,
                MessageActions::saveAs(m_view, *media->file.localFile, media->file.saveName, stillShown),
                QStringLiteral("[MessageList]"));
            break;
        case MessageFileContent::Tap::retry:
            if (m_mediaCache) {
                requestMediaDownload(m_view, m_mediaCache, media->file.providerKey,
                                     media->file.storedPath.trimmed(), scopeOf(row.item), MessageType::file,
                                     false, MediaCacheService::FetchOrigin::userAction,
                                     QStringLiteral("[MessageList]"));
            }
            break;
        case MessageFileContent::Tap::nothing:
            break;
        }
        break;
    }
}

AudioPlayer* MessageAttachmentsController::audioPlayer(const QString& messageId) const {
    // Builds the same key as MessageAudioContent. An unknown message gives an empty pointer, and
    // so null, without adding an entry.
    return m_audioPlayers.value(QStringLiteral("audio_") + messageId).data();
}

// The players are real widgets over painted rows and don't move by themselves, so this has to run
// whenever rows scroll, change height or leave the list.
void MessageAttachmentsController::placeAudioPlayers() {
    if (m_audioPlayers.isEmpty()) {
        return;
    }
    for (auto it = m_audioPlayers.begin(); it != m_audioPlayers.end();) {
        AudioPlayer* player = it->data();
        // Drops the six characters of "audio_": the key "audio_m17" gives the id "m17".
        const QString id = it.key().mid(6);
        const int index = m_geometry.indexOf(id);
        if (!player || index < 0) {
            // The message left the list: its player goes with it.
            delete player;
            // Continues with the iterator erase() returns, as the erased one is no longer valid.
            // An entry whose player is already gone is removed here as well.
            it = m_audioPlayers.erase(it);
            continue;
        }
        const Row& row = m_geometry.row(index);
        const QRect rowRect = m_view->rowRect(id);
        const MessageMediaRow* media = row.layout->media();
        // The bubble's rectangle is relative to its row and the player needs viewport coordinates.
        // With the row at 300 and the bubble 4 below its top, the player starts at 304.
        QRect box = row.layout->bubbleRect().translated(0, rowRect.top());
        if (media && media->forwarded) {
            // Leaves the forwarded frame visible at the left, right and bottom: a 300 x 90 bubble
            // gives a player of 284 x 82.
            box.adjust(8, 0, -8, -8);
        }
        player->setGeometry(box);
        // A player scrolled out of view is hidden, not deleted, so it comes back with its state
        // when the row does.
        player->setVisible(media && box.intersects(m_view->viewport()->rect()));
        ++it;
    }
}

// ---- red-packet and link-card rows

MessageLinkCardBubble* MessageAttachmentsController::linkCard(const QString& messageId) const {
    return m_linkCards.value(messageId);
}

// Needs no media, unlike the other two kinds: a card is built from the message itself.
bool MessageAttachmentsController::isCardRow(const Row& row) const {
    const MessageType type = row.item.message.type;
    return !row.item.showsRecallNotice() && (type == MessageType::redPacket || type == MessageType::linkCard);
}

// A red packet is made afresh for each layout, while a link card lives on in the map because it
// changes by itself. followLinkCard() must have created the card before the layout, or the row
// gets no content.
std::shared_ptr<const MessageRowContent> MessageAttachmentsController::buildCard(const Row& row) const {
    if (row.item.message.type == MessageType::redPacket) {
        return std::make_shared<MessageRedPacketBubble>(row.item.message);
    }
    const MessageLinkCardBubble* card = m_linkCards.value(row.item.message.id);
    if (!card) {
        return nullptr;
    }
    return card->content(row.item.message.isMe);
}

bool MessageAttachmentsController::isRepaintingFrames() const {
    return m_frameTimer->isActive();
}

// A row that hasn't been laid out yet has no layout and counts as still.
bool MessageAttachmentsController::rowAnimating(const Row& row, qint64 nowMs) const {
    const MessageRowContent* content = row.layout ? row.layout->cardContent() : nullptr;
    return content && content->animating(nowMs);
}

void MessageAttachmentsController::repaintMovingRows() {
    bool moving = false;
    // A hidden view counts as having no movement, so the timer stops. The next paint after it is
    // shown again restarts it through rowPainted().
    if (m_view->isVisible()) {
        const qint64 now = Clock::instance().monotonicMs();
        m_hooks.forEachShownRow([&](const Row& row, int y) {
            if (rowAnimating(row, now)) {
                moving = true;
                // Only the strip of the moving row is repainted, across the full width, and the
                // still rows around it are left out.
                m_view->viewport()->update(0, y, m_view->viewport()->width(), row.layout->height());
            }
        });
    }
    if (!moving) {
        m_frameTimer->stop();
    }
}

// Keeps the card map in step with a row's message: creates, updates or removes the card. It is to
// be called whenever a message is added or replaced.
void MessageAttachmentsController::followLinkCard(const Row& row) {
    const QString id = row.item.message.id;
    // Also catches a link card that has been recalled: its card is deleted even though the type
    // hasn't changed.
    if (!isCardRow(row) || row.item.message.type != MessageType::linkCard) {
        if (MessageLinkCardBubble* gone = m_linkCards.take(id)) {
            delete gone;
        }
        return;
    }
    if (MessageLinkCardBubble* known = m_linkCards.value(id)) {
        // The row is laid out again by whoever handed in the new message.
        const QSignalBlocker quiet(known);
        known->setMessage(row.item.message);
        return;
    }
    // The retry function holds this handle and not the controller, so it can run without touching
    // the controller or its rows.
    const HubRef hub(m_view->viewContext().signalR);
    auto* card = new MessageLinkCardBubble(
        row.item.message, row.item.isGroup,
        [hub](qint64 messageId, qint64 toId, qint64 senderId, bool isGroup, QString text,
              QString linkUrl) -> QCoro::Task<> {
            return ChatActions::retryLinkCard(hub.get(), messageId, toId, senderId, isGroup, std::move(text),
                                              std::move(linkUrl));
        },
        [this, id](const QString& title, const QString& url) {
            // The index is looked up at the time of the click, since rows may have been added or
            // removed after the card was made. If the row is gone or has no link handler, the
            // address goes to the system opener.
            const int index = m_geometry.indexOf(id);
            if (index >= 0 && m_geometry.row(index).item.onOpenLink) {
                m_geometry.row(index).item.onOpenLink(m_view, title, url);
            } else {
                openWebAddress(url);
            }
        },
        this);
    // A card can change on its own and with it its height, so its row is laid out again, found by
    // id.
    connect(card, &MessageLinkCardBubble::changed, this, [this, id] { m_hooks.relayoutRow(id); });
    m_linkCards.insert(id, card);
}

// Counterpart to followLinkCard() for messages that left the list without a last call for their
// row. It must run after the geometry has its new rows, as it judges by them.
void MessageAttachmentsController::dropGoneLinkCards() {
    for (auto it = m_linkCards.begin(); it != m_linkCards.end();) {
        if (m_geometry.indexOf(it.key()) < 0) {
            delete it.value().data();
            it = m_linkCards.erase(it);
        } else {
            ++it;
        }
    }
}

void MessageAttachmentsController::tapCard(int index) {
    const ChatMessageItem& item = m_geometry.row(index).item;
    if (item.message.type == MessageType::linkCard) {
        // A link card without an entry in the map ignores the tap, and it never falls through to
        // the red-packet handler.
        if (MessageLinkCardBubble* card = m_linkCards.value(item.message.id)) {
            card->tap();
        }
        return;
    }
    // The handler is optional; without one a tap on a red packet does nothing.
    if (item.onRedPacketTap) {
        item.onRedPacketTap(m_view, item.message);
    }
}
