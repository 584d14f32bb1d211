/*
 * Shows one feed as a scrolling column of cards, fed either from the shared feed cache or by page
 * requests. Changes of data or loading state go through rebuild, which lays the list out and then
 * signals; scrolling and resizing go to relayout directly. relayout builds cards only near the
 * viewport and drops the rest, so posts live in m_items and cards are disposable. Loads are
 * coroutines guarded by three pieces of state: m_loading lets one run at a time, m_generation
 * discards replies for a feed no longer shown, and m_feedChanged remembers a change that came
 * during a load.
 */
#include "widgets/square/square_feed_list.h"

#include "l10n/app_localizations.h"
#include "paths/app_routes.h"
#include "state/square_actions.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "widgets/progress_ring.h"
#include "widgets/square/square_icons.h"
#include "widgets/square/square_post_card.h"
#include "widgets/theme_follower.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

namespace {

const QString kSquareFeedListTag = QStringLiteral("[SquareFeedList]");
// The ring with 16 px above and below it, 56 px in all.
constexpr int kSpinnerRowHeight = 24 + 2 * 16;
// Stands in for the height of a post not yet measured at the current width, so the scroll range
// shifts a little as real heights come in.
constexpr int kEstimatedCardHeight = 160;
// Cards are built this far beyond the viewport, so a short scroll finds them ready.
constexpr int kBuildMargin = 300;
// Wheel travel upwards at the top that counts as a pull.
constexpr int kPullThreshold = 240;

} // namespace

SquareFeedList::SquareFeedList(Params params, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_params(std::move(params)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(40);
    // The viewport paints no background, so whatever lies behind the list shows between the cards.
    viewport()->setAutoFillBackground(false);

    m_spinner = new ProgressRing(24, 2, viewport());
    m_spinner->hide();
    m_pullIndicator = new ProgressRing(24, 2.5, viewport());
    m_pullIndicator->hide();

    m_empty = new QWidget(viewport());
    auto* column = new QVBoxLayout(m_empty);
    column->setAlignment(Qt::AlignCenter);
    m_emptyLabel = new QLabel;
    // Plain text keeps a caller's emptyText from being read as markup.
    m_emptyLabel->setTextFormat(Qt::PlainText);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setWordWrap(true);
    column->addWidget(m_emptyLabel);
    column->addSpacing(16);
    auto* compose = new QPushButton(AppLocalizations::current().squarePost());
    compose->setObjectName(QStringLiteral("emptyCompose"));
    compose->setIconSize(QSize(18, 18));
    compose->setCursor(Qt::PointingHandCursor);
    // Its fill and plus are baked in; they follow the theme.
    const auto paint = [compose] {
        const ColorScheme& colors = AppTheme::current().scheme;
        compose->setIcon(QIcon(SquareIcons::plus(18, colors.onPrimary, compose->devicePixelRatioF())));
        compose->setStyleSheet(
            QStringLiteral("QPushButton#emptyCompose { background: %1; color: %2; border: none;"
                           " border-radius: 16px; padding: 10px 24px; font-weight: 600; }")
                .arg(colors.primary.name(), colors.onPrimary.name()));
    };
    paint();
    ThemeFollower::follow(compose, QStringLiteral("emptyCompose"), paint);
    column->addWidget(compose, 0, Qt::AlignHCenter);
    // The callback is looked up at the click, so one replaced through setParams takes effect
    // without reconnecting.
    connect(compose, &QPushButton::clicked, this, [this] {
        if (m_params.onCompose) {
            spawnDetached(this, m_params.onCompose(), kSquareFeedListTag);
        }
    });
    m_empty->hide();

    SquareActions::feedRevision().listen(this, [this](int) { followFeedChange(); });
    // Has to come last: it reaches rebuild, which writes to m_emptyLabel. No cards are built yet,
    // because m_sized is still false.
    restoreOrLoad();
}

void SquareFeedList::followFeedChange() {
    // load returns at once while another load runs, so the change is noted here and picked up by
    // reloadIfFeedChanged when that load ends.
    if (m_loading) {
        m_feedChanged = true;
        return;
    }
    spawnDetached(this, load(true, true), kSquareFeedListTag);
}

// Several changes during one load end in a single reload, since they share one flag. Call it only
// after m_loading is cleared, or load would return without a request.
void SquareFeedList::reloadIfFeedChanged() {
    if (m_feedChanged) {
        m_feedChanged = false;
        spawnDetached(this, load(true, true), kSquareFeedListTag);
    }
}

SquareFeedList::~SquareFeedList() = default;

QString SquareFeedList::cacheKey() const {
    return m_params.feedType + u':' + QString::number(m_params.tagId);
}

void SquareFeedList::setParams(Params params) {
    // Compared before the move below overwrites the old parameters.
    const bool newFeed = params.feedType != m_params.feedType || params.tagId != m_params.tagId;
    m_params = std::move(params);
    // Cards carry the viewer's id and position: build them again.
    for (SquarePostCard* card : std::as_const(m_cards)) {
        // Hiding takes the card off the screen now; deleteLater frees it only once control is back
        // in the event loop.
        card->hide();
        card->deleteLater();
    }
    m_cards.clear();
    if (!newFeed) {
        rebuild();
        return;
    }
    // A reply for the previous feed or tag must neither show nor be cached under the new one.
    ++m_generation;
    // The abandoned load leaves without touching these flags when it sees the new generation, so
    // they are reset here; otherwise m_loading would block the new feed's first request.
    m_loading = false;
    m_keepStale = false;
    m_feedChanged = false;
    m_pullIndicator->hide();
    verticalScrollBar()->setValue(0);
    restoreOrLoad();
}

void SquareFeedList::restoreOrLoad() {
    if (restoreFromCache()) {
        rebuild();
        return;
    }
    spawnDetached(this, load(true), kSquareFeedListTag);
}

// Brings back the paging position along with the posts, so the next load(false) goes on after the
// last cached page instead of starting over.
bool SquareFeedList::restoreFromCache() {
    const std::optional<SquareFeedCacheEntry> entry =
        SquareActions::peekFeedCache(m_params.feedType, m_params.tagId);
    if (!entry) {
        return false;
    }
    m_items = entry->items;
    m_hasMore = entry->hasMore;
    m_page = entry->nextPage;
    return true;
}

// With reset it asks for page 1 and replaces the posts; without, it appends page m_page. keepStale
// leaves the old posts on screen until the reply is in, and hides the spinner row. Returns without
// a request when a load is running or, for a next page, when there is none.
QCoro::Task<> SquareFeedList::load(bool reset, bool keepStale) {
    if (m_loading) {
        co_return;
    }
    // The request uses a local page number; m_page moves only after a successful reply, so a next
    // page that failed is asked for again under the same number.
    int page = m_page;
    if (reset) {
        page = 1;
        m_hasMore = true;
        if (!keepStale) {
            m_items.clear();
        }
    } else if (!m_hasMore) {
        co_return;
    }
    // Set before rebuild, because a changed scroll range can call onScroll, which would otherwise
    // start a second load.
    m_loading = true;
    m_keepStale = reset && keepStale;
    rebuild();

    const quint64 generation = m_generation;
    QPointer<SquareFeedList> self(this);
    PageWait<ApiResponse<SquareFeedPage>> fetching =
        whilePageLives(this, SquareActions::fetchFeed(m_params.feedType, page, m_params.tagId));
    const ApiResponse<SquareFeedPage> response = co_await std::move(fetching);
    // During the wait the list may have been destroyed or given another feed. Both are checked
    // before any member is written, and self comes first because m_generation belongs to the
    // object.
    if (!self || m_generation != generation) {
        co_return;
    }
    m_loading = false;
    m_keepStale = false;
    // A failure leaves the posts as they are and writes nothing to the cache. After a reset
    // without keepStale the list is already empty, so the empty block shows.
    if (!response.success || !response.result) {
        rebuild();
        reloadIfFeedChanged();
        co_return;
    }
    if (reset) {
        m_items = response.result->items;
        m_page = 1;
    } else {
        m_items += response.result->items;
    }
    m_hasMore = response.result->hasMore;
    // m_page names the next page to ask for: 2 after a first page with more to come, then 3. On
    // the last page it stays put, and m_hasMore keeps it from being used.
    if (m_hasMore) {
        ++m_page;
    }
    rebuild();
    saveToCache();
    reloadIfFeedChanged();
}

void SquareFeedList::saveToCache() {
    SquareActions::putFeedCache(m_params.feedType, m_params.tagId, m_items, m_hasMore, m_page);
}

void SquareFeedList::onPullRefresh() {
    QPointer<SquareFeedList> self(this);
    // The lambda captures nothing and takes the list as a parameter: parameters live in the
    // coroutine's frame, while the closure is gone once onPullRefresh returns. The QPointer turns
    // null if the list is destroyed during the load.
    auto refreshing = [](QPointer<SquareFeedList> self) -> QCoro::Task<> {
        self->m_pullIndicator->show();
        PageWait<> loading = whilePageLives(self, self->load(true, true));
        co_await std::move(loading);
        if (self) {
            self->m_pullIndicator->hide();
            Q_EMIT self->refreshed();
        }
    };
    spawnDetached(this, refreshing(self), kSquareFeedListTag);
}

// Takes the post by value, so the coroutine has its own copy when m_items changes during the wait.
// Nothing changes on screen until the server confirms: an unliked post with 5 likes then becomes
// liked with 6.
QCoro::Task<> SquareFeedList::toggleLike(SquarePost post, int index) {
    const bool wasLiked = post.likedByMe;
    QPointer<SquareFeedList> self(this);
    PageWait<ApiResponse<bool>> sending =
        whilePageLives(
            this, SquareActions::setPostLiked(post.id, !wasLiked));
    const ApiResponse<bool> response = co_await std::move(sending);
    if (!self || !response.success) {
        co_return;
    }
    // A reload during the wait may have moved or removed the post. The index counts only if it
    // still leads to the same id; otherwise the local update is dropped.
    if (index < 0 || index >= m_items.size() || m_items[index].id != post.id) {
        co_return;
    }
    SquarePost changed = post;
    changed.likeCount += wasLiked ? -1 : 1;
    changed.likedByMe = !wasLiked;
    // The stored post now differs from the one its card holds, which makes relayout replace that
    // card.
    m_items[index] = changed;
    rebuild();
    saveToCache();
}

// With a maximum of 1000 the next page is requested from a scroll value of 800 on.
void SquareFeedList::onScroll() {
    QScrollBar* bar = verticalScrollBar();
    if (m_hasMore && !m_loading && bar->value() >= bar->maximum() - loadMoreThreshold) {
        spawnDetached(this, load(false), kSquareFeedListTag);
    }
}

QString SquareFeedList::emptyBlockText() const {
    return m_params.emptyText.value_or(AppLocalizations::current().squareEmptyFeed());
}

// The order is that of the hash, not of the feed.
QList<SquarePostCard*> SquareFeedList::cards() const {
    return m_cards.values();
}

// Null when the post is outside the built range or not in the feed.
SquarePostCard* SquareFeedList::cardFor(qint64 postId) const {
    return m_cards.value(postId);
}

void SquareFeedList::openPost(const SquarePost& post) {
    Router* router = AppRoutes::router();
    if (!router) {
        return;
    }
    // The detail page's answer is not used.
    auto pushing = [](QPointer<Router> router, QString location,
                      std::shared_ptr<const SquarePost> extra) -> QCoro::Task<> {
        PageWait<QVariant> pushed = whilePageLives(router, router->push(location, std::any(extra)));
        co_await std::move(pushed);
    };
    // The post travels as a shared_ptr to const inside std::any, so the receiver must cast to
    // exactly that type.
    spawnDetached(
        this, pushing(router, AppRoutes::squarePostDetail(post.id), std::make_shared<const SquarePost>(post)),
        kSquareFeedListTag);
}

// A height counts only for the width it was measured at. After a resize, posts without a freshly
// measured card fall back to the estimate.
int SquareFeedList::heightOf(int index, int width) {
    const auto it = m_heights.constFind(m_items[index].id);
    return it != m_heights.constEnd() && it->first == width ? it->second : kEstimatedCardHeight;
}

void SquareFeedList::rebuild() {
    m_emptyLabel->setText(emptyBlockText());
    relayout();
    Q_EMIT stateChanged();
}

void SquareFeedList::relayout() {
    // Cards are built for the size the list is given, not for the default size before its first resize.
    if (m_relayingOut || !m_sized) {
        return;
    }
    // setRange below can move the scroll value, which calls scrollContentsBy and so relayout
    // again; the flag stops that nested run.
    m_relayingOut = true;
    const int width = qMax(1, viewport()->width() - 2 * sidePadding);
    const int viewHeight = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    QSet<qint64> visible;

    const auto measure = [&] {
        // One more entry than posts: the last is the end of the last card. Two unmeasured posts
        // give 8, 168 and 328, so the content is 328 + 72 = 400 px high, or 456 with the spinner
        // row.
        m_offsets.resize(m_items.size() + 1);
        int y = topPadding;
        for (int i = 0; i < m_items.size(); ++i) {
            m_offsets[i] = y;
            y += heightOf(i, width);
        }
        m_offsets[m_items.size()] = y;
        const bool empty = showsEmptyBlock();
        const int emptyHeight = int(window()->height() * 0.35);
        m_contentHeight =
            empty ? emptyHeight : y + (showsSpinnerRow() ? kSpinnerRowHeight : 0) + bottomPadding;
        bar->setRange(0, qMax(0, m_contentHeight - viewHeight));
        bar->setPageStep(viewHeight);
    };

    // Building a card replaces an estimate by a real height, which moves the posts below and may
    // bring others into range, so measuring repeats until no height changes. Four passes are the
    // upper bound.
    for (int pass = 0; pass < 4; ++pass) {
        measure();
        // Read after measure, since a smaller range may have pulled the value back.
        const int top = bar->value();
        bool changed = false;
        visible.clear();
        for (int i = 0; i < m_items.size(); ++i) {
            // At scroll value 1000 in a 600 px viewport, a post is built if it ends at 700 or
            // later and starts at 1900 or earlier.
            if (m_offsets[i + 1] < top - kBuildMargin || m_offsets[i] > top + viewHeight + kBuildMargin) {
                continue;
            }
            const SquarePost& post = m_items[i];
            visible.insert(post.id);
            SquarePostCard* card = m_cards.value(post.id);
            if (card && !(card->post() == post)) {
                card->hide();
                card->deleteLater();
                // The new card is then inserted under the same id and takes the old one's place in
                // m_cards.
                card = nullptr;
            }
            if (!card) {
                SquarePostCard::Params params;
                params.post = post;
                params.isZh = m_params.isZh;
                // An absent or zero user id owns no post.
                params.isMine = m_params.currentUserId && *m_params.currentUserId > 0 &&
                                *m_params.currentUserId == post.authorId;
                params.latitude = m_params.latitude;
                params.longitude = m_params.longitude;
                params.onTap = [this, post] { openPost(post); };
                // The post and its position as they are at the tap: a refresh may have moved it.
                params.onLike = [this, id = post.id] {
                    for (int at = 0; at < m_items.size(); ++at) {
                        if (m_items[at].id == id) {
                            spawnDetached(this, toggleLike(m_items[at], at), kSquareFeedListTag);
                            return;
                        }
                    }
                };
                card = new SquarePostCard(std::move(params), viewport());
                m_cards.insert(post.id, card);
            }
            const int height = card->heightForWidth(width);
            const QPair<int, int> measured(width, height);
            // An unknown post yields (0, 0), which never equals a measurement because width is at
            // least 1.
            if (m_heights.value(post.id) != measured) {
                m_heights.insert(post.id, measured);
                changed = true;
            }
        }
        if (!changed) {
            break;
        }
    }

    const int top = bar->value();
    // visible holds the last pass only, so this also removes cards an earlier pass built on
    // estimates that proved wrong, and cards of posts that left the feed.
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!visible.contains(it.key())) {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = 0; i < m_items.size(); ++i) {
        if (SquarePostCard* card = m_cards.value(m_items[i].id)) {
            // From content to viewport coordinates: a card at 500 with the bar at 300 is placed at
            // y 200.
            card->setGeometry(sidePadding, m_offsets[i] - top, width, heightOf(i, width));
            card->show();
        }
    }
    if (showsSpinnerRow()) {
        const int rowTop = m_offsets.value(m_items.size(), topPadding) - top;
        m_spinner->move((viewport()->width() - m_spinner->width()) / 2,
                        rowTop + (kSpinnerRowHeight - m_spinner->height()) / 2);
        m_spinner->show();
        m_spinner->raise();
    } else {
        m_spinner->hide();
    }
    if (showsEmptyBlock()) {
        // At least as tall as its contents ask for, so a low window does not squeeze the text and
        // button.
        m_empty->setGeometry(0, -top, viewport()->width(),
                             qMax(m_contentHeight, m_empty->sizeHint().height()));
        m_empty->show();
    } else {
        m_empty->hide();
    }
    m_pullIndicator->move((viewport()->width() - m_pullIndicator->width()) / 2, 8);
    // Cards created above are newer siblings and would otherwise cover the ring.
    m_pullIndicator->raise();
    m_relayingOut = false;
}

void SquareFeedList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    m_sized = true;
    relayout();
}

void SquareFeedList::scrollContentsBy(int, int) {
    // The deltas are ignored, as relayout places cards from the bar's value. It runs before
    // onScroll so that the threshold is tested against the current range.
    relayout();
    onScroll();
}

void SquareFeedList::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (verticalScrollBar()->value() == 0 && delta > 0) {
        // A usual wheel notch is 120, so two notches up at the top start a refresh. A downward
        // turn, or a turn away from the top, starts the count again.
        m_pullDistance += delta;
        if (m_pullDistance >= kPullThreshold) {
            m_pullDistance = 0;
            onPullRefresh();
        }
    } else {
        m_pullDistance = 0;
    }
    QAbstractScrollArea::wheelEvent(event);
}

// Everything visible is a child widget of the viewport and paints itself.
void SquareFeedList::paintEvent(QPaintEvent*) {}
