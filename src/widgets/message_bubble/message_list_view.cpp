#include "widgets/message_bubble/message_list_view.h"

#include "l10n/app_localizations.h"
#include "l10n/markdown_texts.h"
#include "models/user_profile_demo_data.h"
#include "platform/url_opener.h"
#include "services/media_cache_service.h"
#include "state/chat_store.h"
#include "state/setting_keys.h"
#include "state/settings_service.h"
#include "theme/app_theme.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "widgets/app_feedback.h"
#include "widgets/bottom_sheet.h"
#include "widgets/media/audio_player.h"
#include "widgets/media/media_download_request.h"
#include "widgets/message_bubble/link_card/message_link_card_bubble.h"
#include "widgets/message_bubble/markdown/code_highlighter.h"
#include "widgets/message_bubble/markdown/markdown_image_preview.h"
#include "widgets/message_bubble/markdown/markdown_renderer.h"
#include "widgets/message_bubble/media/message_bubble_media_content.h"
#include "widgets/message_bubble/media/message_bubble_video_launcher.h"
#include "widgets/message_bubble/media/message_media_rows.h"
#include "widgets/message_bubble/media/message_picture_images.h"
#include "widgets/message_bubble/media/message_picture_opener.h"
#include "widgets/message_bubble/message_actions.h"
#include "widgets/message_bubble/message_context_menu.h"
#include "widgets/message_bubble/message_row_layout.h"
#include "widgets/message_bubble/red_packet/message_red_packet_bubble.h"
#include "widgets/press_and_hold.h"
#include "widgets/snack_bar_host.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolTip>
#include <QUrl>
#include <QWheelEvent>

namespace {

// As the in-app page does: only an address that parses, and the opener takes http(s) only.
void openWebAddress(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!address.trimmed().isEmpty() && url.isValid()) {
        UrlOpener::instance().open(url);
    }
}

MediaCacheScope scopeOf(const ChatMessageItem& item) {
    return item.isGroup ? MediaCacheScope::group : MediaCacheScope::direct;
}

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
    MessagePictureImages::Source source;
    switch (content.draw) {
    case MessagePictureContent::Draw::bytes:
        source.kind = Kind::bytes;
        source.bytes = bytes.value_or(QByteArray());
        source.key = QStringLiteral("bytes:%1:%2").arg(source.bytes.size()).arg(qHash(source.bytes));
        return source;
    case MessagePictureContent::Draw::network:
        source.kind = Kind::network;
        source.location = content.drawSource;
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

QCoro::Task<> runAvatarSheet(QPointer<MessageListView> view, MessageBubble bubble) {
    const QList<AvatarModerationAction> entries = bubble.avatarModerationActions(AppLocalizations::current());
    QList<BottomSheetAction> actions;
    for (const AvatarModerationAction& entry : entries) {
        actions.append(
            {entry.iconPath, entry.label, entry.destructive ? AppTheme::current().scheme.error : QColor()});
    }
    QCoro::Task<std::optional<int>> asking = BottomSheet::showActions(view, actions);
    const std::optional<int> chosen = co_await std::move(asking);
    if (!view || !chosen || *chosen < 0 || *chosen >= entries.size()) {
        co_return;
    }
    if (entries[*chosen].kind == AvatarModerationAction::Kind::toggleMute) {
        bubble.onToggleMute(bubble.message);
    } else {
        bubble.onRemoveMember(bubble.message);
    }
}

} // namespace

MessageListView::MessageListView(MessageViewContext context, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_context(context)
    , m_hold(new PressAndHoldRecognizer(this))
    , m_spinnerTimer(Clock::instance().createTimer(this))
    , m_frameTimer(Clock::instance().createTimer(this)) {
    setObjectName(QStringLiteral("messageListView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    m_markdown = SettingsService::instance().getValue<bool>(SettingKeys::enableMarkdownRendering);
    connect(&SettingsService::instance(), &SettingsService::changed, this,
            &MessageListView::onSettingsChanged);
    if (m_context.chatStore) {
        connect(m_context.chatStore, &ChatStore::changed, this, &MessageListView::onStoreChanged);
    }
    refreshKnownNames();
    // Highlighting arrives late and changes colours only: paint again.
    connect(&CodeHighlighter::instance(), &CodeHighlighter::highlighted, viewport(),
            [this] { viewport()->update(); });
    connect(&MarkdownImages::instance(), &MarkdownImages::changed, this, &MessageListView::onPictureChanged);
    if (m_context.mediaCache) {
        connect(m_context.mediaCache, &MediaCacheService::changed, this,
                &MessageListView::onMediaCacheChanged);
    }
    // A bubble picture decoded late changes that row only.
    connect(&MessagePictureImages::instance(), &MessagePictureImages::changed, this,
            [this](const QString& id) {
                if (indexOfMessage(id) >= 0) {
                    relayoutRow(id);
                }
            });
    connect(m_hold, &PressAndHoldRecognizer::held, this, [this](QPoint at) {
        const auto [index, hit] = hitAt(at);
        if (index < 0) {
            return;
        }
        const QString id = m_rows[size_t(index)].item.message.id;
        if (MessageRowLayout::isBubbleHit(MessageRowLayout::Hit(hit))) {
            showActionSheet(id);
        } else if (hit == int(MessageRowLayout::Hit::avatar)) {
            handleAvatarLongPress(id);
        }
    });
    connect(m_spinnerTimer, &ClockTimer::timeout, this, [this] {
        m_spinnerAngle = (m_spinnerAngle + 30) % 360;
        viewport()->update(0, -viewTop(), viewport()->width(), loaderHeight + edgePadding);
    });
    connect(m_frameTimer, &ClockTimer::timeout, this, &MessageListView::repaintMovingRows);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        Q_EMIT distanceFromNewestChanged(distanceFromNewest());
        if (m_hasMore && !m_loadingMore && scrollTop() < nearOldestPx) {
            Q_EMIT nearOldestEnd();
        }
    });
}

MessageListView::~MessageListView() {
    if (m_menu) {
        m_menu->dismiss();
    }
    for (Row& row : m_rows) {
        unwatch(row);
    }
}

// ---- rows

const ChatMessageItem* MessageListView::itemAt(int index) const {
    return index >= 0 && index < count() ? &m_rows[size_t(index)].item : nullptr;
}

int MessageListView::indexOfMessage(const QString& messageId) const {
    return m_indexById.value(messageId, -1);
}

void MessageListView::watch(Row& row) {
    followLinkCard(row);
    const QString id = row.item.message.id;
    auto follow = [this, id] { relayoutRow(id); };
    if (row.item.ackStatus) {
        row.connections.append(
            connect(row.item.ackStatus.get(), &ObservableValueBase::changed, this, follow));
    }
    if (row.item.recalled) {
        row.connections.append(connect(row.item.recalled.get(), &ObservableValueBase::changed, this, follow));
    }
    if (row.item.uploadState) {
        row.connections.append(
            connect(row.item.uploadState.get(), &ObservableValueBase::changed, this, follow));
    }
}

void MessageListView::unwatch(Row& row) {
    for (const QMetaObject::Connection& c : std::as_const(row.connections)) {
        disconnect(c);
    }
    row.connections.clear();
}

bool MessageListView::sameRowState(const ChatMessageItem& before, const ChatMessageItem& item) {
    return before.message == item.message && before.uploadState == item.uploadState &&
           before.ackStatus == item.ackStatus && before.recalled == item.recalled &&
           before.showSendingIndicator == item.showSendingIndicator &&
           before.selectionMode == item.selectionMode && before.isSelected == item.isSelected &&
           before.canSelect == item.canSelect && bool(before.onResend) == bool(item.onResend);
}

bool MessageListView::appendAtOldestEnd(QList<ChatMessageItem>& items) {
    // An older page leaves every shown row as it was: only the new rows are laid out, and the shown rows'
    // distances from the newest end do not change.
    const int shown = count();
    if (shown == 0 || items.size() <= shown || m_layoutWidth != viewport()->width()) {
        return false;
    }
    for (int i = 0; i < shown; ++i) {
        const Row& row = m_rows[size_t(i)];
        if (!row.layout || row.item.isGroup != items[i].isGroup || !sameRowState(row.item, items[i])) {
            return false;
        }
    }
    // The observables are the same, so the rows' connections stay.
    for (int i = 0; i < shown; ++i) {
        m_rows[size_t(i)].item = std::move(items[i]);
    }
    return appendOlder(items.sliced(shown));
}

bool MessageListView::appendOlder(QList<ChatMessageItem> older) {
    if (count() == 0 || m_layoutWidth != viewport()->width() || !m_rows.back().layout) {
        return false;
    }
    const Anchor anchor = captureAnchor();
    const Row& oldest = m_rows.back();
    int bottom = oldest.bottom + oldest.layout->height();
    for (ChatMessageItem& item : older) {
        Row row;
        row.item = std::move(item);
        takeSnapshot(row);
        row.senderName =
            MessageBubble::resolveSenderName(row.item.message, row.item.isGroup, m_context.chatStore);
        ensureLayout(row);
        row.bottom = bottom;
        bottom += row.layout->height();
        m_indexById.insert(row.item.message.id, int(m_rows.size()));
        m_rows.push_back(std::move(row));
        watch(m_rows.back());
    }
    updateContentHeight();
    restoreAnchor(anchor);
    repositionMenu();
    viewport()->update();
    return true;
}

void MessageListView::setItems(QList<ChatMessageItem> items) {
    if (appendAtOldestEnd(items)) {
        return;
    }
    const Anchor anchor = captureAnchor();
    // Layouts of unchanged rows are kept: a new page or message lays out only the new rows.
    QHash<QString, std::shared_ptr<MessageRowLayout>> kept;
    QHash<QString, QString> keptNames;
    QHash<QString, MessageBubbleCacheSnapshot> keptSnapshots;
    for (Row& row : m_rows) {
        unwatch(row);
        kept.insert(row.item.message.id, row.layout);
        keptNames.insert(row.item.message.id, row.senderName);
        keptSnapshots.insert(row.item.message.id, row.snapshot);
    }
    QHash<QString, ChatMessageItem> previous;
    for (const Row& row : m_rows) {
        previous.insert(row.item.message.id, row.item);
    }
    m_rows.clear();
    m_rows.reserve(size_t(items.size()));
    m_indexById.clear();
    for (ChatMessageItem& item : items) {
        Row row;
        const QString id = item.message.id;
        const auto before = previous.constFind(id);
        const bool same = before != previous.constEnd() && sameRowState(*before, item);
        if (same) {
            row.layout = kept.value(id);
            row.senderName = keptNames.value(id);
        }
        row.item = std::move(item);
        takeSnapshot(row);
        if (same && before->isGroup == row.item.isGroup && row.snapshot != keptSnapshots.value(id)) {
            row.layout.reset();
        }
        if (!same) {
            row.senderName =
                MessageBubble::resolveSenderName(row.item.message, row.item.isGroup, m_context.chatStore);
        }
        m_indexById.insert(id, int(m_rows.size()));
        m_rows.push_back(std::move(row));
        watch(m_rows.back());
    }
    dropGoneLinkCards();
    recomputeOffsets();
    restoreAnchor(anchor);
    if (m_menu && indexOfMessage(m_menuMessageId) < 0) {
        m_menu->dismiss();
    }
    repositionMenu();
    viewport()->update();
}

void MessageListView::updateItem(const ChatMessageItem& item) {
    const int index = indexOfMessage(item.message.id);
    if (index < 0) {
        return;
    }
    Row& row = m_rows[size_t(index)];
    unwatch(row);
    row.item = item;
    row.senderName = MessageBubble::resolveSenderName(item.message, item.isGroup, m_context.chatStore);
    takeSnapshot(row);
    watch(row);
    relayoutRow(item.message.id);
}

void MessageListView::insertRows(int index, QList<ChatMessageItem> rows) {
    if (rows.isEmpty()) {
        return;
    }
    index = qBound(0, index, count());
    const Anchor anchor = captureAnchor();
    std::vector<Row> added;
    added.reserve(size_t(rows.size()));
    for (ChatMessageItem& item : rows) {
        Row row;
        row.item = std::move(item);
        takeSnapshot(row);
        row.senderName =
            MessageBubble::resolveSenderName(row.item.message, row.item.isGroup, m_context.chatStore);
        added.push_back(std::move(row));
    }
    m_rows.insert(m_rows.begin() + index, std::make_move_iterator(added.begin()),
                  std::make_move_iterator(added.end()));
    reindexFrom(index);
    for (int i = index; i < index + int(added.size()); ++i) {
        watch(m_rows[size_t(i)]);
    }
    // Only the new rows are laid out; the others' offsets move.
    recomputeOffsets();
    restoreAnchor(anchor);
    repositionMenu();
    viewport()->update();
}

void MessageListView::removeRows(const QStringList& messageIds) {
    QSet<QString> leaving;
    int first = count();
    for (const QString& id : messageIds) {
        const int index = indexOfMessage(id);
        if (index >= 0) {
            leaving.insert(id);
            first = qMin(first, index);
        }
    }
    if (leaving.isEmpty()) {
        return;
    }
    const Anchor anchor = captureAnchor(leaving);
    for (const QString& id : std::as_const(leaving)) {
        unwatch(m_rows[size_t(indexOfMessage(id))]);
        m_indexById.remove(id);
    }
    std::erase_if(m_rows, [&](const Row& row) { return leaving.contains(row.item.message.id); });
    reindexFrom(first);
    dropGoneLinkCards();
    recomputeOffsets();
    restoreAnchor(anchor);
    repositionMenu();
    viewport()->update();
}

void MessageListView::replaceRow(int index, ChatMessageItem item) {
    if (index < 0 || index >= count()) {
        return;
    }
    Row& row = m_rows[size_t(index)];
    const QString before = row.item.message.id;
    const QString id = item.message.id;
    unwatch(row);
    if (before != id) {
        m_indexById.remove(before);
        m_indexById.insert(id, index);
        // What was kept under the old id (a link card's state, an audio player) goes with it.
        if (MessageLinkCardBubble* gone = m_linkCards.take(before)) {
            delete gone;
        }
    }
    row.item = std::move(item);
    row.senderName =
        MessageBubble::resolveSenderName(row.item.message, row.item.isGroup, m_context.chatStore);
    takeSnapshot(row);
    watch(row);
    relayoutRow(id);
    if (before != id) {
        placeAudioPlayers();
    }
}

void MessageListView::reindexFrom(int index) {
    for (int i = index; i < count(); ++i) {
        m_indexById.insert(m_rows[size_t(i)].item.message.id, i);
    }
}

void MessageListView::ensureLayout(const Row& row) const {
    const int width = viewport()->width();
    if (row.layout && row.layout->width() == width) {
        return;
    }
    MessageRowEnv env;
    env.l10n = &AppLocalizations::current();
    env.theme = &AppTheme::current();
    env.windowWidth = window() ? window()->width() : width;
    env.markdown = m_markdown;
    env.nowMs = Clock::instance().nowMs();
    env.senderName = row.senderName;
    env.avatar = avatarFor(row.item.message);
    // Mentions become chips for the sample profiles and the accounts of the user's friends, which are the
    // names the composer inserts.
    env.knownName = [friends = m_friendAccounts](const QString& name) {
        return UserProfileDemoData::findByUsername(name).has_value() ||
               (friends && friends->contains(name.toLower()));
    };
    if (isPictureRow(row)) {
        auto picture = std::make_shared<MessagePictureRow>();
        const MessageBubbleMediaContent content =
            mediaContentOf(row.item, row.snapshot, m_context.mediaCache);
        picture->content = MessagePictureContent::build(content);
        picture->aspectRatio = row.item.message.media->aspectRatio;
        picture->forwarded = content.forwardInfo.has_value();
        if (const auto source = pictureSource(picture->content, content.mediaBytes)) {
            const MessagePictureImages::Picture known =
                MessagePictureImages::instance().picture(row.item.message.id, source->key);
            picture->image = known.image;
            picture->naturalSize = known.naturalSize;
            picture->loadFailed = known.status == MessagePictureImages::Status::failed;
            picture->loaded = known.status == MessagePictureImages::Status::ready;
        }
        env.picture = std::move(picture);
    } else if (isMediaRow(row)) {
        env.media = buildMediaRow(row);
    } else if (isCardRow(row)) {
        env.content = buildCard(row);
    }
    row.layout = std::make_shared<MessageRowLayout>(row.item, width, env);
    ++m_layoutsMade;
}

void MessageListView::relayoutRow(const QString& messageId) {
    const int index = indexOfMessage(messageId);
    if (index < 0) {
        return;
    }
    Row& row = m_rows[size_t(index)];
    const int oldHeight = row.layout ? row.layout->height() : -1;
    const QRect oldRect = rowRect(messageId);
    row.layout.reset();
    ensureLayout(row);
    if (row.layout->height() == oldHeight) {
        viewport()->update(oldRect);
        repositionMenu();
        placeAudioPlayers();
        return;
    }
    const Anchor anchor = captureAnchor();
    recomputeOffsets();
    restoreAnchor(anchor);
    repositionMenu();
    viewport()->update();
}

void MessageListView::relayoutAll() {
    const Anchor anchor = captureAnchor();
    for (Row& row : m_rows) {
        row.layout.reset();
    }
    recomputeOffsets();
    restoreAnchor(anchor);
    repositionMenu();
    viewport()->update();
}

void MessageListView::recomputeOffsets() {
    int bottom = edgePadding;
    for (Row& row : m_rows) {
        ensureLayout(row);
        row.bottom = bottom;
        bottom += row.layout->height();
    }
    m_layoutWidth = viewport()->width();
    m_contentHeight = bottom + edgePadding + (m_hasMore && m_loadingMore ? loaderHeight : 0);
    updateScrollRange();
    placeAudioPlayers();
}

void MessageListView::updateContentHeight() {
    // Rows are placed from the newest end, so what changes at the oldest end (new rows, the loader row) moves
    // none of the rows already placed.
    if (m_layoutWidth != viewport()->width() || (!m_rows.empty() && !m_rows.back().layout)) {
        recomputeOffsets();
        return;
    }
    const int bottom = m_rows.empty() ? edgePadding : m_rows.back().bottom + m_rows.back().layout->height();
    m_contentHeight = bottom + edgePadding + (m_hasMore && m_loadingMore ? loaderHeight : 0);
    updateScrollRange();
    placeAudioPlayers();
}

void MessageListView::updateScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, qMax(0, m_contentHeight - viewport()->height()));
}

int MessageListView::scrollTop() const {
    return verticalScrollBar()->value();
}

int MessageListView::viewTop() const {
    // A short conversation sits at the bottom, next to the composer, as the newest end does.
    return scrollTop() - qMax(0, viewport()->height() - m_contentHeight);
}

int MessageListView::distanceFromNewest() const {
    return verticalScrollBar()->maximum() - verticalScrollBar()->value();
}

void MessageListView::setDistanceFromNewest(int px) {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(qBound(0, bar->maximum() - px, bar->maximum()));
}

int MessageListView::rowTopInContent(const Row& row) const {
    return m_contentHeight - row.bottom - row.layout->height();
}

QRect MessageListView::rowRect(const QString& messageId) const {
    const int index = indexOfMessage(messageId);
    if (index < 0) {
        return {};
    }
    const Row& row = m_rows[size_t(index)];
    ensureLayout(row);
    return {0, rowTopInContent(row) - viewTop(), viewport()->width(), row.layout->height()};
}

const MessageRowLayout* MessageListView::rowLayout(const QString& messageId) const {
    const int index = indexOfMessage(messageId);
    if (index < 0) {
        return nullptr;
    }
    ensureLayout(m_rows[size_t(index)]);
    return m_rows[size_t(index)].layout.get();
}

int MessageListView::rowIndexAtViewportY(int y) const {
    // Rows are stored newest first, so their bottoms grow with the index: search by distance from the end.
    const int fromBottom = m_contentHeight - (y + viewTop());
    int lo = 0;
    int hi = count() - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const Row& row = m_rows[size_t(mid)];
        if (fromBottom <= row.bottom) {
            hi = mid - 1;
        } else if (fromBottom > row.bottom + row.layout->height()) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    return -1;
}

MessageListView::Anchor MessageListView::captureAnchor(const QSet<QString>& leaving) const {
    Anchor anchor;
    anchor.atNewest = m_rows.empty() || distanceFromNewest() == 0;
    if (anchor.atNewest) {
        return anchor;
    }
    const int index = rowIndexAtViewportY(viewport()->height() / 2);
    int at = index >= 0 ? index : rowIndexAtViewportY(0);
    // A row about to go cannot hold the place: its nearest staying neighbour does.
    auto staying = [&](int i) {
        return i >= 0 && i < count() && !leaving.contains(m_rows[size_t(i)].item.message.id);
    };
    if (at >= 0 && !staying(at)) {
        const int start = at;
        at = -1;
        for (int step = 1; at < 0 && (start + step < count() || start - step >= 0); ++step) {
            at = staying(start + step) ? start + step : staying(start - step) ? start - step : -1;
        }
    }
    if (at >= 0) {
        anchor.id = m_rows[size_t(at)].item.message.id;
        anchor.viewportY = rowRect(anchor.id).top();
    } else {
        anchor.atNewest = true;
    }
    return anchor;
}

void MessageListView::restoreAnchor(const Anchor& anchor) {
    if (anchor.atNewest || indexOfMessage(anchor.id) < 0) {
        if (!anchor.atNewest) {
            // The anchored row went away: keep the same distance from the newest end.
            return;
        }
        setDistanceFromNewest(0);
        return;
    }
    const Row& row = m_rows[size_t(indexOfMessage(anchor.id))];
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(qBound(0, rowTopInContent(row) - anchor.viewportY, bar->maximum()));
}

void MessageListView::setHasMore(bool hasMore) {
    if (m_hasMore == hasMore) {
        return;
    }
    const Anchor anchor = captureAnchor();
    m_hasMore = hasMore;
    updateContentHeight();
    restoreAnchor(anchor);
    viewport()->update();
}

void MessageListView::setLoadingMore(bool loading) {
    if (m_loadingMore == loading) {
        return;
    }
    const Anchor anchor = captureAnchor();
    m_loadingMore = loading;
    if (m_loadingMore && m_hasMore) {
        m_spinnerTimer->start(80);
    } else {
        m_spinnerTimer->stop();
    }
    updateContentHeight();
    restoreAnchor(anchor);
    viewport()->update();
}

// ---- avatars, names, settings

QImage MessageListView::avatarFor(const ChatMessage& message) const {
    if (message.isMe || !message.senderAvatar) {
        return {};
    }
    // Only web addresses are loaded, through the shared picture cache and its bounded decoder.
    return m_avatars.pictureFor(message.senderAvatar->trimmed());
}

void MessageListView::onAvatarLoaded(const QString& url) {
    for (Row& row : m_rows) {
        if (row.item.message.senderAvatar && row.item.message.senderAvatar->trimmed() == url) {
            row.layout.reset();
        }
    }
    // Avatars do not change a row's height.
    for (Row& row : m_rows) {
        ensureLayout(row);
    }
    viewport()->update();
}

void MessageListView::refreshKnownNames() {
    auto accounts = std::make_shared<QSet<QString>>();
    if (m_context.chatStore) {
        if (const auto friends = m_context.chatStore->friends()) {
            for (const PlayerinfoModel& player : *friends) {
                if (!player.account.trimmed().isEmpty()) {
                    accounts->insert(player.account.trimmed().toLower());
                }
            }
        }
    }
    const bool changed = !m_friendAccounts || *m_friendAccounts != *accounts;
    m_friendAccounts = accounts;
    if (changed && !m_rows.empty()) {
        relayoutAll();
    }
}

void MessageListView::onPictureChanged(const QString& url) {
    QStringList ids;
    for (const Row& row : m_rows) {
        if (!row.layout) {
            continue;
        }
        if (const MarkdownRenderer* markdown = row.layout->markdown();
            markdown && markdown->imageUrls().contains(url)) {
            ids.append(row.item.message.id);
        }
    }
    for (const QString& id : std::as_const(ids)) {
        relayoutRow(id);
    }
}

void MessageListView::onStoreChanged() {
    refreshKnownNames();
    // Remarks and friends feed the name line; only rows whose name changed are laid out again.
    QStringList changed;
    for (Row& row : m_rows) {
        const QString name =
            MessageBubble::resolveSenderName(row.item.message, row.item.isGroup, m_context.chatStore);
        if (name != row.senderName) {
            row.senderName = name;
            changed.append(row.item.message.id);
        }
    }
    for (const QString& id : std::as_const(changed)) {
        relayoutRow(id);
    }
}

void MessageListView::onSettingsChanged() {
    const bool markdown = SettingsService::instance().getValue<bool>(SettingKeys::enableMarkdownRendering);
    if (markdown != m_markdown) {
        m_markdown = markdown;
        relayoutAll();
    }
}

// ---- painting and geometry

void MessageListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (viewport()->width() != m_layoutWidth) {
        relayoutAll();
    } else {
        const Anchor anchor = captureAnchor();
        updateScrollRange();
        restoreAnchor(anchor);
    }
}

void MessageListView::scrollContentsBy(int, int) {
    viewport()->update();
    repositionMenu();
    placeAudioPlayers();
}

void MessageListView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    const int top = viewTop();
    if (m_hasMore && m_loadingMore) {
        const int y = edgePadding + 16 - top;
        if (y + 24 >= dirty.top() && y <= dirty.bottom()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(AppTheme::current().scheme.primary, 2.5, Qt::SolidLine, Qt::RoundCap));
            const QRectF spinner(viewport()->width() / 2.0 - 12, y, 24, 24);
            painter.drawArc(spinner.adjusted(2, 2, -2, -2), -m_spinnerAngle * 16, 270 * 16);
        }
    }
    const qint64 now = Clock::instance().monotonicMs();
    forEachRowBetween(dirty.top(), dirty.bottom(), [&](const Row& row, int y) {
        row.layout->paint(painter, QPoint(0, y));
        ++m_rowPaints[row.item.message.id];
        // A painted row whose content moves keeps the frames coming; the timer stops itself when none is
        // left.
        if (!m_frameTimer->isActive() && rowAnimating(row, now)) {
            m_frameTimer->start(frameMs);
        }
        if (row.layout->picture()) {
            preparePicture(row);
        } else if (row.layout->media()) {
            prepareMedia(row);
        }
    });
}

void MessageListView::forEachRowBetween(int top, int bottom,
                                        const std::function<void(const Row&, int)>& visit) {
    const int viewTopPx = viewTop();
    int index = rowIndexAtViewportY(qMax(0, bottom));
    if (index < 0) {
        index = 0;
    }
    for (; index < count(); ++index) {
        const Row& row = m_rows[size_t(index)];
        ensureLayout(row);
        const int y = rowTopInContent(row) - viewTopPx;
        if (y > bottom) {
            continue;
        }
        if (y + row.layout->height() <= top) {
            break;
        }
        visit(row, y);
    }
}

bool MessageListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        viewport()->update();
    }
    if (event->type() == QEvent::ToolTip) {
        // The painted copy button of a code block has the button's tooltip.
        const auto* help = static_cast<QHelpEvent*>(event);
        const int index = rowIndexAtViewportY(help->pos().y());
        if (index >= 0) {
            const Row& row = m_rows[size_t(index)];
            ensureLayout(row);
            if (const MarkdownRenderer* markdown = row.layout->markdown()) {
                const QPoint local(help->pos().x(), help->pos().y() - (rowTopInContent(row) - viewTop()));
                if (markdown->hitAt(QPointF(local - row.layout->textOrigin())).kind ==
                    MarkdownRenderer::Hit::Kind::copyCode) {
                    QToolTip::showText(help->globalPos(), MarkdownTexts::copyCode(), viewport());
                    return true;
                }
            }
        }
        QToolTip::hideText();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// ---- input

std::pair<int, int> MessageListView::hitAt(QPoint point) const {
    const int index = rowIndexAtViewportY(point.y());
    if (index < 0) {
        return {-1, int(MessageRowLayout::Hit::none)};
    }
    const Row& row = m_rows[size_t(index)];
    ensureLayout(row);
    const QPoint local(point.x(), point.y() - (rowTopInContent(row) - viewTop()));
    return {index, int(row.layout->hitTest(local))};
}

void MessageListView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const auto [index, hit] = hitAt(at);
    m_pressRow = index;
    m_pressHit = hit;
    m_pressPoint = at;
    if (event->button() == Qt::LeftButton) {
        m_hold->press(at);
    }
    event->accept();
}

void MessageListView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    m_hold->move(at);
    const auto [index, hit] = hitAt(at);
    const bool pointer =
        index >= 0 && hit != int(MessageRowLayout::Hit::none) && hit != int(MessageRowLayout::Hit::bubble);
    viewport()->setCursor(pointer ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void MessageListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const bool wasHeld = m_hold->release();
    const auto [index, hit] = hitAt(event->position().toPoint());
    if (!wasHeld && index >= 0 && index == m_pressRow && hit == m_pressHit) {
        if (hit == int(MessageRowLayout::Hit::content)) {
            handleContentTap(index, m_pressPoint);
        } else {
            handleTap(index, hit);
        }
    }
    m_pressRow = -1;
    event->accept();
}

void MessageListView::contextMenuEvent(QContextMenuEvent* event) {
    const auto [index, hit] = hitAt(event->pos());
    if (index >= 0 && MessageRowLayout::isBubbleHit(MessageRowLayout::Hit(hit))) {
        showActionSheet(m_rows[size_t(index)].item.message.id);
    }
    event->accept();
}

void MessageListView::wheelEvent(QWheelEvent* event) {
    // Sideways wheels (or Shift with the wheel) scroll a wide code block, formula or table under the pointer.
    const QPoint delta = event->angleDelta();
    const int sideways =
        delta.x() != 0 ? delta.x() : (event->modifiers() & Qt::ShiftModifier ? delta.y() : 0);
    if (sideways != 0) {
        const QPoint at = event->position().toPoint();
        const int index = rowIndexAtViewportY(at.y());
        if (index >= 0) {
            const Row& row = m_rows[size_t(index)];
            ensureLayout(row);
            if (MarkdownRenderer* markdown = row.layout->markdown()) {
                const QPoint local(at.x(), at.y() - (rowTopInContent(row) - viewTop()));
                if (markdown->scrollSideways(QPointF(local - row.layout->textOrigin()), -sideways / 2.0)) {
                    viewport()->update();
                    event->accept();
                    return;
                }
            }
        }
    }
    QAbstractScrollArea::wheelEvent(event);
}

void MessageListView::handleContentTap(int index, QPoint at) {
    const Row& row = m_rows[size_t(index)];
    ensureLayout(row);
    const MarkdownRenderer* markdown = row.layout->markdown();
    if (!markdown) {
        return;
    }
    const QPoint local(at.x(), at.y() - (rowTopInContent(row) - viewTop()));
    const MarkdownRenderer::Hit hit = markdown->hitAt(QPointF(local - row.layout->textOrigin()));
    switch (hit.kind) {
    case MarkdownRenderer::Hit::Kind::link:
        openWebAddress(hit.url);
        break;
    case MarkdownRenderer::Hit::Kind::copyCode: {
        QGuiApplication::clipboard()->setText(hit.code);
        if (SnackBarHost* host = SnackBarHost::of(this)) {
            host->showSnackBar(MarkdownTexts::codeCopied(), 2000);
        } else {
            showAppFeedback(this, MarkdownTexts::codeCopied());
        }
        break;
    }
    case MarkdownRenderer::Hit::Kind::image:
        MarkdownImagePreview::open(window(), hit.url, hit.title);
        break;
    case MarkdownRenderer::Hit::Kind::none:
        break;
    }
}

void MessageListView::handleTap(int index, int hit) {
    const ChatMessageItem item = m_rows[size_t(index)].item;
    switch (MessageRowLayout::Hit(hit)) {
    case MessageRowLayout::Hit::strip:
        if (item.onSelectionTap) {
            item.onSelectionTap();
        }
        break;
    case MessageRowLayout::Hit::avatar:
        if (!item.message.isMe && item.onAvatarTap) {
            item.onAvatarTap(item.message);
        }
        break;
    case MessageRowLayout::Hit::resend:
        if (item.onResend) {
            item.onResend(item.message);
        }
        break;
    case MessageRowLayout::Hit::cancel:
        if (item.onCancelUpload) {
            item.onCancelUpload(item.message.id);
        }
        break;
    case MessageRowLayout::Hit::picture:
        if (!item.selectionMode) {
            openPicture(index);
        }
        break;
    case MessageRowLayout::Hit::pictureRetry:
        if (!item.selectionMode) {
            retryThumbnail(index);
        }
        break;
    case MessageRowLayout::Hit::media:
    case MessageRowLayout::Hit::mediaRetry:
        if (!item.selectionMode) {
            tapMedia(index, MessageRowLayout::Hit(hit) == MessageRowLayout::Hit::mediaRetry);
        }
        break;
    case MessageRowLayout::Hit::card:
        if (!item.selectionMode) {
            tapCard(index);
        }
        break;
    default:
        break;
    }
}

// ---- the message menu

void MessageListView::showActionSheet(const QString& messageId) {
    const int index = indexOfMessage(messageId);
    if (index < 0 || m_menu) {
        return;
    }
    const ChatMessageItem& item = m_rows[size_t(index)].item;
    const MessageBubble bubble = item.bubble();
    if (!bubble.interactive) {
        return;
    }
    QWidget* host = window();
    m_menuMessageId = messageId;
    m_menu = new MessageContextMenu(
        host, bubble.buildMenuActions(AppLocalizations::current()),
        [this, id = messageId](MessageMenuAction::Kind kind) { runMenuAction(id, int(kind)); });
    m_menu->setWheelTarget(viewport());
    connect(m_menu, &MessageContextMenu::closed, this, [this] { m_menuMessageId.clear(); });
    repositionMenu();
    m_menu->show();
    m_menu->raise();
    m_menu->setFocus();
}

MessageContextMenu* MessageListView::openMenu() const {
    return m_menu;
}

void MessageListView::repositionMenu() {
    if (!m_menu || m_menuMessageId.isEmpty()) {
        return;
    }
    const int index = indexOfMessage(m_menuMessageId);
    if (index < 0) {
        m_menu->dismiss();
        return;
    }
    const QRect row = rowRect(m_menuMessageId);
    const MessageRowLayout* layout = m_rows[size_t(index)].layout.get();
    QRect bubble = layout->showsRecallNotice() ? layout->recallRect() : layout->bubbleRect();
    bubble.translate(0, row.top());
    const QPoint topLeft = viewport()->mapTo(window(), bubble.topLeft());
    m_menu->setAnchor(QRect(topLeft, bubble.size()));
}

void MessageListView::runMenuAction(const QString& messageId, int kind) {
    const int index = indexOfMessage(messageId);
    if (index < 0) {
        return;
    }
    const ChatMessageItem item = m_rows[size_t(index)].item;
    const MessageBubble bubble = item.bubble();
    const ChatMessage& message = item.message;
    QPointer<MessageListView> self(this);
    MessageActions::StillShown stillShown = [self, messageId] {
        return self && self->isVisible() && self->indexOfMessage(messageId) >= 0;
    };
    using Kind = MessageMenuAction::Kind;
    switch (Kind(kind)) {
    case Kind::copy:
        spawnDetached(this, MessageActions::copyMessage(this, message, stillShown),
                      QStringLiteral("[MessageMenu]"));
        break;
    case Kind::saveAs:
        spawnDetached(this,
                      MessageActions::saveMessageMedia(
                          this, message, m_context.mediaCache,
                          item.isGroup ? MediaCacheScope::group : MediaCacheScope::direct, stillShown),
                      QStringLiteral("[MessageMenu]"));
        break;
    case Kind::reply:
        bubble.onReply(message);
        break;
    case Kind::forward:
        bubble.onForward(message);
        break;
    case Kind::select:
        bubble.onEnterSelection(message);
        break;
    case Kind::mute:
        bubble.onToggleMute(message);
        break;
    case Kind::remove:
        bubble.onRemoveMember(message);
        break;
    case Kind::resend:
        bubble.onResend(message);
        break;
    case Kind::recall:
        bubble.onRecall(message);
        break;
    case Kind::deleteMessage:
        bubble.onDelete(message);
        break;
    }
}

void MessageListView::handleAvatarLongPress(const QString& messageId) {
    const int index = indexOfMessage(messageId);
    if (index < 0) {
        return;
    }
    const MessageBubble bubble = m_rows[size_t(index)].item.bubble();
    if (!bubble.isGroup || (!bubble.onToggleMute && !bubble.onRemoveMember)) {
        return;
    }
    if (bubble.avatarModerationActions(AppLocalizations::current()).isEmpty()) {
        return;
    }
    spawnDetached(this, runAvatarSheet(QPointer<MessageListView>(this), bubble),
                  QStringLiteral("[MessageList]"));
}

// ---- picture messages

bool MessageListView::isPictureRow(const Row& row) const {
    return !row.item.showsRecallNotice() && row.item.message.media &&
           row.item.message.type == MessageType::image;
}

void MessageListView::takeSnapshot(Row& row) const {
    row.snapshot =
        row.item.message.media
            ? MessageBubbleCacheSnapshot::build(m_context.mediaCache, scopeOf(row.item), row.item.message)
            : MessageBubbleCacheSnapshot();
}

MessageBubbleCacheSnapshot MessageListView::cacheSnapshot(const QString& messageId) const {
    const int index = indexOfMessage(messageId);
    return index >= 0 ? m_rows[size_t(index)].snapshot : MessageBubbleCacheSnapshot();
}

void MessageListView::onMediaCacheChanged() {
    // Only rows whose own facts changed are laid out and painted again.
    QStringList changed;
    for (Row& row : m_rows) {
        if (!row.item.message.media) {
            continue;
        }
        const MessageBubbleCacheSnapshot before = row.snapshot;
        takeSnapshot(row);
        if (row.snapshot != before) {
            changed.append(row.item.message.id);
            if (row.snapshot.imageThumbState.status != MediaDownloadStatus::idle) {
                m_thumbnailsQueued.remove(row.item.message.id);
            }
            const QString id = row.item.message.id;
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
    for (const QString& id : std::as_const(changed)) {
        relayoutRow(id);
    }
}

void MessageListView::preparePicture(const Row& row) {
    const MessagePictureRow& picture = *row.layout->picture();
    const MessagePictureContent& content = picture.content;
    const QString id = row.item.message.id;
    if (const auto source = pictureSource(content, row.item.message.media->bytes)) {
        MessagePictureImages::instance().ensure(id, *source);
    }
    if (content.shouldQueueThumbnail() && m_context.mediaCache && !m_thumbnailsQueued.contains(id)) {
        m_thumbnailsQueued.insert(id);
        requestPictureDownload(this, m_context.mediaCache, content.providerKey, content.thumbnailSource,
                               scopeOf(row.item), true, MediaCacheService::FetchOrigin::automatic,
                               QStringLiteral("[MessageList]"));
    }
}

void MessageListView::retryThumbnail(int index) {
    const Row& row = m_rows[size_t(index)];
    ensureLayout(row);
    const MessagePictureRow* picture = row.layout->picture();
    if (!picture || !picture->content.showRetryVeil || !m_context.mediaCache) {
        return;
    }
    // The user's tap: queued again ahead of other downloads.
    requestPictureDownload(this, m_context.mediaCache, picture->content.providerKey,
                           picture->content.thumbnailSource, scopeOf(row.item), true,
                           MediaCacheService::FetchOrigin::userAction, QStringLiteral("[MessageList]"));
}

void MessageListView::openPicture(int index) {
    const Row& row = m_rows[size_t(index)];
    ensureLayout(row);
    const MessagePictureRow* picture = row.layout->picture();
    if (!picture) {
        return;
    }
    QPointer<MessageListView> self(this);
    const QString id = row.item.message.id;
    spawnDetached(this,
                  MessagePictureOpener::open(
                      QPointer<QWidget>(window()), picture->content, row.item.message.media->bytes,
                      scopeOf(row.item), QPointer<MediaCacheService>(m_context.mediaCache),
                      [self, id] { return self && self->isVisible() && self->indexOfMessage(id) >= 0; }),
                  QStringLiteral("[MessageList]"));
}

// ---- video, audio and file messages

bool MessageListView::isMediaRow(const Row& row) const {
    const MessageType type = row.item.message.type;
    return !row.item.showsRecallNotice() && row.item.message.media &&
           (type == MessageType::video || type == MessageType::audio || type == MessageType::file);
}

std::shared_ptr<const MessageMediaRow> MessageListView::buildMediaRow(const Row& row) const {
    auto media = std::make_shared<MessageMediaRow>();
    const MessageBubbleMediaContent content = mediaContentOf(row.item, row.snapshot, m_context.mediaCache);
    media->forwarded = content.forwardInfo.has_value();
    media->isMe = row.item.message.isMe;
    switch (row.item.message.type) {
    case MessageType::video: {
        media->kind = MessageMediaRow::Kind::video;
        media->video = MessageVideoContent::build(content);
        MessagePictureImages::Source poster;
        if (media->video.localPoster && !media->video.localPoster->isEmpty()) {
            poster.kind = MessagePictureImages::Source::Kind::file;
            poster.location = *media->video.localPoster;
        } else if (media->video.hasPosterAddress()) {
            poster.kind = MessagePictureImages::Source::Kind::network;
            poster.location = media->video.posterAddress;
        }
        if (!poster.location.isEmpty()) {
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

void MessageListView::prepareMedia(const Row& row) {
    const MessageMediaRow& media = *row.layout->media();
    const QString id = row.item.message.id;
    auto queue = [&](const char* kind, const std::optional<QString>& provider, const QString& path,
                     MessageType type, bool high) {
        const QString key = QLatin1String(kind) + id;
        if (!m_context.mediaCache || m_mediaQueued.contains(key)) {
            return;
        }
        m_mediaQueued.insert(key);
        requestMediaDownload(this, m_context.mediaCache, provider, path, scopeOf(row.item), type, high,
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

void MessageListView::tapMedia(int index, bool retry) {
    const Row& row = m_rows[size_t(index)];
    ensureLayout(row);
    const MessageMediaRow* media = row.layout->media();
    if (!media) {
        return;
    }
    const QString id = row.item.message.id;
    QPointer<MessageListView> self(this);
    auto stillShown = [self, id] { return self && self->isVisible() && self->indexOfMessage(id) >= 0; };
    switch (media->kind) {
    case MessageMediaRow::Kind::video: {
        if (retry) {
            if (m_context.mediaCache) {
                requestMediaDownload(this, m_context.mediaCache, media->video.providerKey,
                                     media->video.storedPath.trimmed(), scopeOf(row.item), MessageType::video,
                                     false, MediaCacheService::FetchOrigin::userAction,
                                     QStringLiteral("[MessageList]"));
            }
            break;
        }
        MessageBubbleVideoLauncher::Flag opening{
            [self, id] { return self && self->m_videoOpening.contains(id); },
            [self, id](bool on) {
                if (self) {
                    on ? void(self->m_videoOpening.insert(id)) : void(self->m_videoOpening.remove(id));
                }
            }};
        spawnDetached(this,
                      MessageBubbleVideoLauncher::openViewer(
                          QPointer<QWidget>(window()), media->video.playbackSource,
                          media->video.viewerAspectRatio, row.item.message.media->bytes, stillShown, opening),
                      QStringLiteral("[MessageList]"));
        break;
    }
    case MessageMediaRow::Kind::audio: {
        QPointer<AudioPlayer>& player = m_audioPlayers[media->audio.key];
        if (!player) {
            player = new AudioPlayer(media->audio.source, viewport());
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
                this, MessageActions::saveAs(this, *media->file.localFile, media->file.saveName, stillShown),
                QStringLiteral("[MessageList]"));
            break;
        case MessageFileContent::Tap::retry:
            if (m_context.mediaCache) {
                requestMediaDownload(this, m_context.mediaCache, media->file.providerKey,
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

AudioPlayer* MessageListView::audioPlayer(const QString& messageId) const {
    return m_audioPlayers.value(QStringLiteral("audio_") + messageId).data();
}

void MessageListView::placeAudioPlayers() {
    if (m_audioPlayers.isEmpty()) {
        return;
    }
    for (auto it = m_audioPlayers.begin(); it != m_audioPlayers.end();) {
        AudioPlayer* player = it->data();
        const QString id = it.key().mid(6);
        const int index = indexOfMessage(id);
        if (!player || index < 0) {
            // The message left the list: its player goes with it.
            delete player;
            it = m_audioPlayers.erase(it);
            continue;
        }
        const Row& row = m_rows[size_t(index)];
        ensureLayout(row);
        const MessageMediaRow* media = row.layout->media();
        QRect box = row.layout->bubbleRect().translated(0, rowTopInContent(row) - viewTop());
        if (media && media->forwarded) {
            box.adjust(8, 0, -8, -8);
        }
        player->setGeometry(box);
        player->setVisible(media && box.intersects(viewport()->rect()));
        ++it;
    }
}

// ---- red-packet and link-card rows

MessageLinkCardBubble* MessageListView::linkCard(const QString& messageId) const {
    return m_linkCards.value(messageId);
}

bool MessageListView::isCardRow(const Row& row) const {
    const MessageType type = row.item.message.type;
    return !row.item.showsRecallNotice() && (type == MessageType::redPacket || type == MessageType::linkCard);
}

std::shared_ptr<const MessageRowContent> MessageListView::buildCard(const Row& row) const {
    if (row.item.message.type == MessageType::redPacket) {
        return std::make_shared<MessageRedPacketBubble>(row.item.message);
    }
    const MessageLinkCardBubble* card = m_linkCards.value(row.item.message.id);
    if (!card) {
        return nullptr;
    }
    return card->content(row.item.message.isMe);
}

bool MessageListView::isRepaintingFrames() const {
    return m_frameTimer->isActive();
}

bool MessageListView::rowAnimating(const Row& row, qint64 nowMs) const {
    const MessageRowContent* content = row.layout ? row.layout->cardContent() : nullptr;
    return content && content->animating(nowMs);
}

void MessageListView::repaintMovingRows() {
    bool moving = false;
    if (isVisible()) {
        const qint64 now = Clock::instance().monotonicMs();
        forEachRowBetween(0, viewport()->height() - 1, [&](const Row& row, int y) {
            if (rowAnimating(row, now)) {
                moving = true;
                viewport()->update(0, y, viewport()->width(), row.layout->height());
            }
        });
    }
    if (!moving) {
        m_frameTimer->stop();
    }
}

void MessageListView::followLinkCard(const Row& row) {
    const QString id = row.item.message.id;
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
    auto* card = new MessageLinkCardBubble(
        row.item.message, row.item.isGroup, {},
        [this, id](const QString& title, const QString& url) {
            const int index = indexOfMessage(id);
            if (index >= 0 && m_rows[size_t(index)].item.onOpenLink) {
                m_rows[size_t(index)].item.onOpenLink(this, title, url);
            } else {
                openWebAddress(url);
            }
        },
        this);
    connect(card, &MessageLinkCardBubble::changed, this, [this, id] { relayoutRow(id); });
    m_linkCards.insert(id, card);
}

void MessageListView::dropGoneLinkCards() {
    for (auto it = m_linkCards.begin(); it != m_linkCards.end();) {
        if (indexOfMessage(it.key()) < 0) {
            delete it.value().data();
            it = m_linkCards.erase(it);
        } else {
            ++it;
        }
    }
}

void MessageListView::tapCard(int index) {
    const ChatMessageItem& item = m_rows[size_t(index)].item;
    if (item.message.type == MessageType::linkCard) {
        if (MessageLinkCardBubble* card = m_linkCards.value(item.message.id)) {
            card->tap();
        }
        return;
    }
    if (item.onRedPacketTap) {
        item.onRedPacketTap(this, item.message);
    }
}
