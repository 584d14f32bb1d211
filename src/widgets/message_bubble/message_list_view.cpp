/*
 * Shows a conversation in one scrolling viewport, painting rows from cached layouts instead of
 * keeping a widget per message. Row 0 is the newest and sits at the bottom; higher indexes are
 * older. Changes that can move rows follow one order: capture an anchor, change the rows,
 * recompute offsets and scroll range, restore the anchor, then repaint. Changes in observables,
 * the store, settings and pictures lead back to relayoutRow() or relayoutAll(). Mouse input is
 * turned by hitAt() into a row and a part of it, then handled here or passed to the attachment and
 * menu controllers.
 */
#include "widgets/message_bubble/message_list_view.h"

#include "l10n/app_localizations.h"
#include "l10n/conversation_view_texts.h"
#include "l10n/markdown_texts.h"
#include "models/user_profile_demo_data.h"
#include "settings/setting_keys.h"
#include "settings/settings_service.h"
#include "state/chat_store.h"
#include "theme/app_theme.h"
#include "utils/async/clock.h"
#include "widgets/app_feedback.h"
#include "widgets/message_bubble/long_text_viewer_page.h"
#include "widgets/message_bubble/markdown/code_highlighter.h"
#include "widgets/message_bubble/markdown/markdown_image_preview.h"
#include "widgets/message_bubble/markdown/markdown_renderer.h"
#include "widgets/message_bubble/media/message_picture_images.h"
#include "widgets/message_bubble/message_attachments_controller.h"
#include "widgets/message_bubble/message_menu_controller.h"
#include "widgets/message_bubble/message_row_layout.h"
#include "widgets/press_and_hold.h"
#include "widgets/snack_bar_host.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

MessageListView::MessageListView(MessageViewContext context, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_context(context)
    , m_geometry([this](const Row& row, int width) { return makeLayout(row, width); })
    , m_attachments(std::make_unique<MessageAttachmentsController>(
          this, m_geometry, context.mediaCache,
          MessageAttachmentsController::Hooks{[this](const QString& id) { relayoutRow(id); },
                                              [this](const std::function<void(const Row&, int)>& visit) {
                                                  // The lower bound is inclusive, hence the height
                                                  // less one.
                                                  forEachRowBetween(0, viewport()->height() - 1, visit);
                                              }}))
    , m_menus(std::make_unique<MessageMenuController>(this, context.mediaCache))
    , m_hold(new PressAndHoldRecognizer(this))
    , m_spinnerTimer(Clock::instance().createTimer(this)) {
    setObjectName(QStringLiteral("messageListView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    // Kept as a member so that onSettingsChanged() can tell whether this setting changed and skip
    // the relayout otherwise.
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
    // A bubble picture decoded late changes that row only.
    connect(&MessagePictureImages::instance(), &MessagePictureImages::changed, this,
            [this](const QString& id) {
                if (indexOfMessage(id) >= 0) {
                    relayoutRow(id);
                }
            });
    // A hold on a bubble opens the message menu and one on an avatar goes to
    // handleAvatarLongPress(); elsewhere it does nothing.
    connect(m_hold, &PressAndHoldRecognizer::held, this, [this](QPoint at) {
        const auto [index, hit] = hitAt(at);
        if (index < 0) {
            return;
        }
        const QString id = m_geometry.row(index).item.message.id;
        if (MessageRowLayout::isBubbleHit(MessageRowLayout::Hit(hit))) {
            showActionSheet(id);
        } else if (hit == int(MessageRowLayout::Hit::avatar)) {
            handleAvatarLongPress(id);
        }
    });
    connect(m_spinnerTimer, &ClockTimer::timeout, this, [this] {
        // At the 80 ms interval set in setLoadingMore(), 12 steps of 30 degrees make one turn in
        // 960 ms.
        m_spinnerAngle = (m_spinnerAngle + 30) % 360;
        // -viewTop() is where the top of the content falls in the viewport, so only the loader's
        // strip is repainted.
        viewport()->update(0, -viewTop(), viewport()->width(), loaderHeight + edgePadding);
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        Q_EMIT distanceFromNewestChanged(distanceFromNewest());
        // This can fire on each scroll step near the top; setLoadingMore(true) is what silences it
        // while a page is being fetched.
        if (m_hasMore && !m_loadingMore && scrollTop() < nearOldestPx) {
            Q_EMIT nearOldestEnd();
        }
    });
}

// The rows are disconnected here, while the members still exist. Left to the base class
// destructor, an observable could still call relayoutRow() after the geometry was gone.
MessageListView::~MessageListView() {
    m_menus->dismiss();
    for (Row& row : m_geometry.rows()) {
        unwatch(row);
    }
}

// ---- rows

const ChatMessageItem* MessageListView::itemAt(int index) const {
    return index >= 0 && index < count() ? &m_geometry.row(index).item : nullptr;
}

int MessageListView::indexOfMessage(const QString& messageId) const {
    return m_geometry.indexOf(messageId);
}

// The slots capture the message id rather than the row, so they stay valid when rows move. Call
// unwatch() before watching a row again, or each change would lay it out twice.
void MessageListView::watch(Row& row) {
    m_attachments->followLinkCard(row);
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

// Decides whether a row's layout can be reused. The observables are compared as pointers, so a new
// object counts as a change even if it holds the same value. Callbacks cannot be compared, so for
// onResend only its presence counts.
bool MessageListView::sameRowState(const ChatMessageItem& before, const ChatMessageItem& item) {
    return before.message == item.message && before.uploadState == item.uploadState &&
           before.ackStatus == item.ackStatus && before.recalled == item.recalled &&
           before.showSendingIndicator == item.showSendingIndicator &&
           before.selectionMode == item.selectionMode && before.isSelected == item.isSelected &&
           before.canSelect == item.canSelect && bool(before.onResend) == bool(item.onResend);
}

// A shortcut for setItems(): true means the list was handled here, for instance 30 shown rows and
// 50 items of which the first 30 match, leaving 20 to append. Nothing is moved out of `items`
// until the first loop has passed every shown row, because a refusal there sends the same list
// through the full path.
bool MessageListView::appendAtOldestEnd(QList<ChatMessageItem>& items) {
    // An older page leaves every shown row as it was: only the new rows are laid out, and the shown rows'
    // distances from the newest end do not change.
    const int shown = count();
    if (shown == 0 || items.size() <= shown || m_geometry.placedWidth() != viewport()->width()) {
        return false;
    }
    for (int i = 0; i < shown; ++i) {
        const Row& row = m_geometry.row(i);
        if (!row.layout || row.item.isGroup != items[i].isGroup || !sameRowState(row.item, items[i])) {
            return false;
        }
    }
    // The observables are the same, so the rows' connections stay.
    for (int i = 0; i < shown; ++i) {
        // The item is replaced even though it looks the same, since its callbacks may differ in
        // ways sameRowState() cannot see.
        m_geometry.row(i).item = std::move(items[i]);
    }
    return appendOlder(items.sliced(shown));
}

// Prepares a row without watching it; the caller does that once the row is stored in the geometry,
// so the connections are recorded in the stored row.
MessageListView::Row MessageListView::newRow(ChatMessageItem item) const {
    Row row;
    row.item = std::move(item);
    m_attachments->takeSnapshot(row);
    row.senderName =
        MessageBubble::resolveSenderName(row.item.message, row.item.isGroup, m_context.chatStore);
    return row;
}

// Returns false and changes nothing when there are no rows or they are not placed for the current
// width, since the new rows are placed relative to the existing ones.
bool MessageListView::appendOlder(QList<ChatMessageItem> older) {
    if (count() == 0 || !m_geometry.isPlacedFor(viewport()->width())) {
        return false;
    }
    const Anchor anchor = captureAnchor();
    for (ChatMessageItem& item : older) {
        m_geometry.appendPlaced(newRow(std::move(item)));
        watch(m_geometry.rows().back());
    }
    updateContentHeight();
    // Needed because the scroll value counts from the oldest end: if 400 px of older rows are
    // added, the value must grow by 400 for the same rows to stay in view.
    restoreAnchor(anchor);
    m_menus->reposition();
    viewport()->update();
    return true;
}

// Replaces the whole list but carries layouts and names over by message id for rows whose state is
// unchanged. The old rows must be read, and their connections cut, before assign() replaces them.
void MessageListView::setItems(QList<ChatMessageItem> items) {
    if (appendAtOldestEnd(items)) {
        return;
    }
    const Anchor anchor = captureAnchor();
    // Layouts of unchanged rows are kept: a new page or message lays out only the new rows.
    QHash<QString, std::shared_ptr<MessageRowLayout>> kept;
    QHash<QString, QString> keptNames;
    QHash<QString, MessageBubbleCacheSnapshot> keptSnapshots;
    for (Row& row : m_geometry.rows()) {
        unwatch(row);
        kept.insert(row.item.message.id, row.layout);
        keptNames.insert(row.item.message.id, row.senderName);
        keptSnapshots.insert(row.item.message.id, row.snapshot);
    }
    QHash<QString, ChatMessageItem> previous;
    for (const Row& row : m_geometry.rows()) {
        previous.insert(row.item.message.id, row.item);
    }
    std::vector<Row> rows;
    rows.reserve(size_t(items.size()));
    for (ChatMessageItem& item : items) {
        Row row;
        // Copied now because the item is moved into the row further down.
        const QString id = item.message.id;
        const auto before = previous.constFind(id);
        const bool same = before != previous.constEnd() && sameRowState(*before, item);
        // The old name can be reused because onStoreChanged() renews the names of listed rows
        // whenever the store changes.
        if (same) {
            row.layout = kept.value(id);
            row.senderName = keptNames.value(id);
        }
        row.item = std::move(item);
        m_attachments->takeSnapshot(row);
        if (same && before->isGroup == row.item.isGroup && row.snapshot != keptSnapshots.value(id)) {
            row.layout.reset();
        }
        if (!same) {
            row.senderName =
                MessageBubble::resolveSenderName(row.item.message, row.item.isGroup, m_context.chatStore);
        }
        rows.push_back(std::move(row));
    }
    m_geometry.assign(std::move(rows));
    // Watched only after assign(), so that the connections are recorded in the rows as stored.
    for (Row& row : m_geometry.rows()) {
        watch(row);
    }
    m_attachments->dropGoneLinkCards();
    recomputeOffsets();
    restoreAnchor(anchor);
    // The menu of a message no longer listed closes.
    m_menus->reposition();
    viewport()->update();
}

// Replaces the item of a listed message and ignores an unknown id. The row is unwatched and
// watched again because the new item may bring other observables; name and snapshot are renewed
// before the relayout that reads them.
void MessageListView::updateItem(const ChatMessageItem& item) {
    const int index = indexOfMessage(item.message.id);
    if (index < 0) {
        return;
    }
    Row& row = m_geometry.row(index);
    unwatch(row);
    row.item = item;
    row.senderName = MessageBubble::resolveSenderName(item.message, item.isGroup, m_context.chatStore);
    m_attachments->takeSnapshot(row);
    watch(row);
    relayoutRow(item.message.id);
}

void MessageListView::insertRows(int index, QList<ChatMessageItem> rows) {
    if (rows.isEmpty()) {
        return;
    }
    // Index 0 puts the rows at the newest end; anything past the last row, such as 99 in a list of
    // 10, is brought back to the oldest end.
    index = qBound(0, index, count());
    const Anchor anchor = captureAnchor();
    std::vector<Row> added;
    added.reserve(size_t(rows.size()));
    for (ChatMessageItem& item : rows) {
        added.push_back(newRow(std::move(item)));
    }
    // Counted before the vector is moved into the geometry.
    const int n = int(added.size());
    m_geometry.insert(index, std::move(added));
    for (int i = index; i < index + n; ++i) {
        watch(m_geometry.row(i));
    }
    // Only the new rows are laid out; the others' offsets move.
    recomputeOffsets();
    restoreAnchor(anchor);
    m_menus->reposition();
    viewport()->update();
}

void MessageListView::removeRows(const QStringList& messageIds) {
    // Collecting into a set drops repeated ids, and ids that are not listed are skipped, so the
    // lookups below always find a row.
    QSet<QString> leaving;
    for (const QString& id : messageIds) {
        if (indexOfMessage(id) >= 0) {
            leaving.insert(id);
        }
    }
    if (leaving.isEmpty()) {
        return;
    }
    // The leaving ids are passed in so that the anchor is a row that will still exist when it is
    // restored.
    const Anchor anchor = captureAnchor(leaving);
    for (const QString& id : std::as_const(leaving)) {
        // Must come before remove(), after which the row and its list of connections are gone.
        unwatch(m_geometry.row(indexOfMessage(id)));
    }
    m_geometry.remove(leaving);
    m_attachments->dropGoneLinkCards();
    recomputeOffsets();
    restoreAnchor(anchor);
    m_menus->reposition();
    viewport()->update();
}

// Puts another item in the same place, possibly under a different message id. An index out of
// range is ignored.
void MessageListView::replaceRow(int index, ChatMessageItem item) {
    if (index < 0 || index >= count()) {
        return;
    }
    Row& row = m_geometry.row(index);
    const QString before = row.item.message.id;
    // Both ids are copied up front: the old one is overwritten, and the new one is moved out of
    // `item`, before their last use.
    const QString id = item.message.id;
    unwatch(row);
    if (before != id) {
        // What was kept under the old id (a link card's state, an audio player) goes with it.
        m_attachments->dropLinkCard(before);
    }
    row.item = std::move(item);
    // The lookup by id has to be updated before relayoutRow(), which finds the row through the new
    // id.
    if (before != id) {
        m_geometry.reindex(index, before);
    }
    row.senderName =
        MessageBubble::resolveSenderName(row.item.message, row.item.isGroup, m_context.chatStore);
    m_attachments->takeSnapshot(row);
    watch(row);
    relayoutRow(id);
    if (before != id) {
        m_attachments->placeAudioPlayers();
    }
}

// The geometry calls this when a row needs a layout. It gathers what the layout depends on besides
// the item: language, theme, time, name, avatar and attachments. A change in one of these shows
// only after the row's layout is reset.
std::shared_ptr<MessageRowLayout> MessageListView::makeLayout(const Row& row, int width) const {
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
    m_attachments->fillContent(row, env);
    return std::make_shared<MessageRowLayout>(row.item, width, env);
}

// Call this before using row.layout, which is null for new rows and after a reset.
void MessageListView::ensureLayout(const Row& row) const {
    m_geometry.ensureLayout(row, viewport()->width());
}

// Builds one row's layout afresh. If the height stays the same, repainting its old rectangle is
// enough; otherwise the offsets and the scroll range have to follow.
void MessageListView::relayoutRow(const QString& messageId) {
    const int index = indexOfMessage(messageId);
    if (index < 0) {
        return;
    }
    Row& row = m_geometry.row(index);
    // -1 matches no real height, so a row that had no layout takes the full path.
    const int oldHeight = row.layout ? row.layout->height() : -1;
    // Read before the reset; the rectangle depends on the row's present layout.
    const QRect oldRect = rowRect(messageId);
    row.layout.reset();
    ensureLayout(row);
    if (row.layout->height() == oldHeight) {
        viewport()->update(oldRect);
        m_menus->reposition();
        m_attachments->placeAudioPlayers();
        return;
    }
    const Anchor anchor = captureAnchor();
    recomputeOffsets();
    restoreAnchor(anchor);
    m_menus->reposition();
    viewport()->update();
}

// For changes that can affect every row, such as the viewport's width or the Markdown setting.
void MessageListView::relayoutAll() {
    const Anchor anchor = captureAnchor();
    for (Row& row : m_geometry.rows()) {
        row.layout.reset();
    }
    recomputeOffsets();
    restoreAnchor(anchor);
    m_menus->reposition();
    viewport()->update();
}

// The steps depend on each other: the loader's space is part of the content height, the scroll
// range is computed from that height, and the audio players are placed from the final offsets. The
// scroll position is not preserved here; callers capture and restore an anchor around it.
void MessageListView::recomputeOffsets() {
    m_geometry.setOldestExtra(loaderSpace());
    m_geometry.place(viewport()->width());
    updateScrollRange();
    m_attachments->placeAudioPlayers();
}

void MessageListView::updateContentHeight() {
    // Rows are placed from the newest end, so what changes at the oldest end (new rows, the loader row) moves
    // none of the rows already placed.
    if (!m_geometry.isPlacedFor(viewport()->width())) {
        recomputeOffsets();
        return;
    }
    m_geometry.setOldestExtra(loaderSpace());
    updateScrollRange();
    m_attachments->placeAudioPlayers();
}

// The loader takes space only while a page is loading and more is expected, the same condition
// under which paintEvent() draws it.
int MessageListView::loaderSpace() const {
    return m_hasMore && m_loadingMore ? loaderHeight : 0;
}

void MessageListView::updateScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // 2000 px of content in a 600 px viewport gives a maximum of 1400; content that fits gives 0.
    bar->setRange(0, qMax(0, m_geometry.contentHeight() - viewport()->height()));
}

int MessageListView::scrollTop() const {
    return verticalScrollBar()->value();
}

// Gives the content coordinate shown at the top of the viewport. It is negative for short content:
// 300 px in an 800 px viewport gives 0 - 500 = -500, so the content starts 500 px down. Use this
// rather than scrollTop() to convert between content and viewport.
int MessageListView::viewTop() const {
    // A short conversation sits at the bottom, next to the composer, as the newest end does.
    return scrollTop() - qMax(0, viewport()->height() - m_geometry.contentHeight());
}

int MessageListView::distanceFromNewest() const {
    return verticalScrollBar()->maximum() - verticalScrollBar()->value();
}

// 0 scrolls to the bottom; a distance larger than the range stops at the oldest end.
void MessageListView::setDistanceFromNewest(int px) {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(qBound(0, bar->maximum() - px, bar->maximum()));
}

int MessageListView::rowTopInContent(const Row& row) const {
    return m_geometry.rowTop(row);
}

// In viewport coordinates, so the rectangle may lie outside the visible area. It is empty for an
// unknown id.
QRect MessageListView::rowRect(const QString& messageId) const {
    const int index = indexOfMessage(messageId);
    if (index < 0) {
        return {};
    }
    const Row& row = m_geometry.row(index);
    ensureLayout(row);
    return {0, rowTopInContent(row) - viewTop(), viewport()->width(), row.layout->height()};
}

// The row owns the layout. The pointer must not be kept, since a relayout of the row replaces it.
const MessageRowLayout* MessageListView::rowLayout(const QString& messageId) const {
    const int index = indexOfMessage(messageId);
    if (index < 0) {
        return nullptr;
    }
    ensureLayout(m_geometry.row(index));
    return m_geometry.row(index).layout.get();
}

// The geometry looks rows up by distance from the newest end. With 2000 px of content and
// viewTop() at 1400, y = 0 is 600 px above that end. Callers treat a negative result as no row.
int MessageListView::rowIndexAtViewportY(int y) const {
    return m_geometry.rowIndexFromBottom(m_geometry.contentHeight() - (y + viewTop()));
}

// Remembers what the reader is looking at. At the bottom that is the newest end itself, so the
// view keeps following new messages; otherwise it is a row and its place in the viewport. Call it
// before offsets or the scroll range change.
MessageListView::Anchor MessageListView::captureAnchor(const QSet<QString>& leaving) const {
    Anchor anchor;
    anchor.atNewest = m_geometry.rows().empty() || distanceFromNewest() == 0;
    if (anchor.atNewest) {
        return anchor;
    }
    const int index = rowIndexAtViewportY(viewport()->height() / 2);
    int at = index >= 0 ? index : rowIndexAtViewportY(0);
    // A row about to go cannot hold the place: the nearest older row that stays does (the gap closes from
    // below, as it would with no anchor), else the nearest newer one.
    auto staying = [&](int i) { return !leaving.contains(m_geometry.row(i).item.message.id); };
    if (at >= 0 && !staying(at)) {
        const int start = at;
        at = -1;
        // Higher indexes are older. If rows 4 and 5 leave and the middle of the view is on row 4,
        // this settles on row 6; the second loop runs only if no older row stays.
        for (int i = start + 1; at < 0 && i < count(); ++i) {
            at = staying(i) ? i : -1;
        }
        for (int i = start - 1; at < 0 && i >= 0; --i) {
            at = staying(i) ? i : -1;
        }
    }
    if (at >= 0) {
        anchor.id = m_geometry.row(at).item.message.id;
        anchor.viewportY = rowRect(anchor.id).top();
    } else {
        // With no row to hold on to, the view falls back to the newest end.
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
    const Row& row = m_geometry.row(indexOfMessage(anchor.id));
    QScrollBar* bar = verticalScrollBar();
    // A row whose top is now at 900 and was seen at -50 needs the value 950. For content shorter
    // than the viewport the maximum is 0, so the clamp puts the value at 0.
    bar->setValue(qBound(0, rowTopInContent(row) - anchor.viewportY, bar->maximum()));
}

void MessageListView::setHasMore(bool hasMore) {
    if (m_hasMore == hasMore) {
        return;
    }
    // The flag decides whether the loader takes space, so the anchor is captured before it
    // changes.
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
    // The timer runs only while the loader can be seen spinning, which avoids repaints when
    // nothing is loading.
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

// The picture is handed over when a layout is made, so affected rows need new layouts to show it.
// The address is trimmed here because avatarFor() asks for the trimmed one.
void MessageListView::onAvatarLoaded(const QString& url) {
    for (Row& row : m_geometry.rows()) {
        if (row.item.message.senderAvatar && row.item.message.senderAvatar->trimmed() == url) {
            row.layout.reset();
        }
    }
    // Avatars do not change a row's height.
    for (Row& row : m_geometry.rows()) {
        ensureLayout(row);
    }
    viewport()->update();
}

// Builds a fresh set instead of editing the current one, which existing layouts may still share.
// Rows are laid out again only if the set differs; the call in the constructor finds no rows and
// just stores it.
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
    if (changed && !m_geometry.rows().empty()) {
        relayoutAll();
    }
}

// The same picture can appear in several messages, so the ids are gathered first and the rows laid
// out after the loop. Rows without a layout are skipped; they ask for the picture when they get
// one.
void MessageListView::onPictureChanged(const QString& url) {
    QStringList ids;
    for (const Row& row : m_geometry.rows()) {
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
    for (Row& row : m_geometry.rows()) {
        const QString name =
            MessageBubble::resolveSenderName(row.item.message, row.item.isGroup, m_context.chatStore);
        if (name != row.senderName) {
            // Stored before relayoutRow(), because makeLayout() takes the name from the row.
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
    // A new width changes how text wraps, so every layout is void. A new height affects only the
    // scroll range, and restoring the anchor keeps a view at the bottom there.
    if (viewport()->width() != m_geometry.placedWidth()) {
        relayoutAll();
    } else {
        const Anchor anchor = captureAnchor();
        updateScrollRange();
        restoreAnchor(anchor);
    }
}

// No pixels are shifted: the viewport is painted again from the new offset, and the open menu and
// the audio players are moved to match.
void MessageListView::scrollContentsBy(int, int) {
    viewport()->update();
    m_menus->reposition();
    m_attachments->placeAudioPlayers();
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
            // Qt counts arcs in sixteenths of a degree, so this is a three-quarter ring of 270
            // degrees; the negative start angle makes it turn clockwise.
            painter.drawArc(spinner.adjusted(2, 2, -2, -2), -m_spinnerAngle * 16, 270 * 16);
        }
    }
    // Read once, so that all rows of this paint get the same time.
    const qint64 now = Clock::instance().monotonicMs();
    forEachRowBetween(dirty.top(), dirty.bottom(), [&](const Row& row, int y) {
        row.layout->paint(painter, QPoint(0, y));
        ++m_rowPaints[row.item.message.id];
        m_attachments->rowPainted(row, now);
    });
}

// Visits the rows that touch the strip from `top` to `bottom`, in viewport coordinates, from the
// newest upwards, making layouts as it goes.
void MessageListView::forEachRowBetween(int top, int bottom,
                                        const std::function<void(const Row&, int)>& visit) {
    const int viewTopPx = viewTop();
    int index = rowIndexAtViewportY(qMax(0, bottom));
    // No row at that height, as below the newest one: start from the newest and let the checks in
    // the loop sort it out.
    if (index < 0) {
        index = 0;
    }
    for (; index < count(); ++index) {
        const Row& row = m_geometry.row(index);
        ensureLayout(row);
        const int y = rowTopInContent(row) - viewTopPx;
        // Still below the strip; older rows are higher up and may reach it.
        if (y > bottom) {
            continue;
        }
        // This row ends above the strip, and so do all older ones. For a strip starting at 100, a
        // row at 40 that is 60 px high ends at 100 and stops the walk.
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
            const Row& row = m_geometry.row(index);
            ensureLayout(row);
            if (const MarkdownRenderer* markdown = row.layout->markdown()) {
                // Two conversions: from the viewport to the row here, then to the renderer's own
                // coordinates by taking off textOrigin().
                const QPoint local(help->pos().x(), help->pos().y() - (rowTopInContent(row) - viewTop()));
                if (markdown->hitAt(QPointF(local - row.layout->textOrigin())).kind ==
                    MarkdownRenderer::Hit::Kind::copyCode) {
                    QToolTip::showText(help->globalPos(), MarkdownTexts::copyCode(), viewport());
                    return true;
                }
            }
        }
        // Removes a tooltip left from a copy button once the pointer rests anywhere else.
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
    const Row& row = m_geometry.row(index);
    ensureLayout(row);
    const QPoint local(point.x(), point.y() - (rowTopInContent(row) - viewTop()));
    return {index, int(row.layout->hitTest(local))};
}

void MessageListView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const auto [index, hit] = hitAt(at);
    // Recorded so that the release can check it happened on the same row and part.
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
    // The plain bubble area has no tap action of its own, so it keeps the arrow.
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
    // A press that already fired as a hold must not also count as a tap, and dragging to another
    // row or part cancels it.
    if (!wasHeld && index >= 0 && index == m_pressRow && hit == m_pressHit) {
        if (hit == int(MessageRowLayout::Hit::content)) {
            // The press point is used, so a small movement before the release does not change
            // which link or button is meant.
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
    // A context menu request on a bubble opens the same menu as a long press.
    if (index >= 0 && MessageRowLayout::isBubbleHit(MessageRowLayout::Hit(hit))) {
        showActionSheet(m_geometry.row(index).item.message.id);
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
            const Row& row = m_geometry.row(index);
            ensureLayout(row);
            if (MarkdownRenderer* markdown = row.layout->markdown()) {
                const QPoint local(at.x(), at.y() - (rowTopInContent(row) - viewTop()));
                // The sign is turned and the delta halved, so 120 becomes -60. If the renderer
                // reports that nothing scrolled, the event goes on to the normal handling below.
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

// Finds what was tapped inside rendered Markdown. A row without a Markdown renderer has nothing to
// act on here.
void MessageListView::handleContentTap(int index, QPoint at) {
    const Row& row = m_geometry.row(index);
    ensureLayout(row);
    const MarkdownRenderer* markdown = row.layout->markdown();
    if (!markdown) {
        return;
    }
    const QPoint local(at.x(), at.y() - (rowTopInContent(row) - viewTop()));
    const MarkdownRenderer::Hit hit = markdown->hitAt(QPointF(local - row.layout->textOrigin()));
    switch (hit.kind) {
    case MarkdownRenderer::Hit::Kind::link:
        MessageAttachmentsController::openWebAddress(hit.url);
        break;
    case MarkdownRenderer::Hit::Kind::copyCode: {
        QGuiApplication::clipboard()->setText(hit.code);
        // The confirmation shows in the snack bar for 2000 ms where a host is found, else through
        // showAppFeedback().
        if (SnackBarHost* host = SnackBarHost::of(this)) {
            host->showSnackBar(MarkdownTexts::codeCopied(), 2000);
        } else {
            showAppFeedback(this, MarkdownTexts::codeCopied());
        }
        break;
    }
    case MarkdownRenderer::Hit::Kind::image:
        // The reader's click: a picture held for its host loads in the bubble too.
        MarkdownImages::instance().allow(hit.url);
        MarkdownImagePreview::open(window(), hit.url, hit.title);
        break;
    case MarkdownRenderer::Hit::Kind::none:
        break;
    }
}

void MessageListView::handleTap(int index, int hit) {
    // Taken as a copy because a callback may update or remove this very row; the copy keeps the
    // item and the function being called alive until it returns.
    const ChatMessageItem item = m_geometry.row(index).item;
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
        // While messages are being selected, pictures, media, cards and the full text do not open.
        if (!item.selectionMode) {
            m_attachments->openPicture(index);
        }
        break;
    case MessageRowLayout::Hit::pictureRetry:
        if (!item.selectionMode) {
            m_attachments->retryThumbnail(index);
        }
        break;
    case MessageRowLayout::Hit::media:
    case MessageRowLayout::Hit::mediaRetry:
        if (!item.selectionMode) {
            m_attachments->tapMedia(index, MessageRowLayout::Hit(hit) == MessageRowLayout::Hit::mediaRetry);
        }
        break;
    case MessageRowLayout::Hit::card:
        if (!item.selectionMode) {
            m_attachments->tapCard(index);
        }
        break;
    case MessageRowLayout::Hit::showAll:
        if (!item.selectionMode) {
            // Passes the whole body, where the bubble itself shows only the start of a long one.
            LongTextViewerPage::open(this, item.bubble().bodyText(AppLocalizations::current()),
                                     ConversationViewTexts::fullTextTitle());
        }
        break;
    default:
        break;
    }
}

// ---- what the controllers keep

void MessageListView::showActionSheet(const QString& messageId) {
    m_menus->showActionSheet(messageId);
}

MessageContextMenu* MessageListView::openMenu() const {
    return m_menus->openMenu();
}

void MessageListView::handleAvatarLongPress(const QString& messageId) {
    m_menus->handleAvatarLongPress(messageId);
}

MessageBubbleCacheSnapshot MessageListView::cacheSnapshot(const QString& messageId) const {
    const int index = indexOfMessage(messageId);
    // An unknown id gives a default-constructed snapshot instead of an error.
    return index >= 0 ? m_geometry.row(index).snapshot : MessageBubbleCacheSnapshot();
}

bool MessageListView::isRepaintingFrames() const {
    return m_attachments->isRepaintingFrames();
}

MessageLinkCardBubble* MessageListView::linkCard(const QString& messageId) const {
    return m_attachments->linkCard(messageId);
}

AudioPlayer* MessageListView::audioPlayer(const QString& messageId) const {
    return m_attachments->audioPlayer(messageId);
}
