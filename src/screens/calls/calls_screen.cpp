/*
 * Shows the recent calls as sliding rows, loaded page by page, with one footer widget for
 * everything that is not a row: spinner, error, empty note or next-page spinner. reload() replaces
 * m_items with page 1 and loadMore() appends the following page; both compare m_generation after
 * their wait, so a reply for an older list is dropped. m_openId is the single record of which
 * row's delete action is open, and syncOpenRows() brings the tiles in line with it. After a change
 * to m_items, rebuildRows() has to run, and it renews the footer too.
 */
#include "screens/calls/calls_screen.h"

#include "call/call_controller.h"
#include "l10n/call_history_texts.h"
#include "paths/app_routes.h"
#include "screens/calls/call_history_outcome.h"
#include "screens/calls/call_history_style.h"
#include "screens/calls/call_list_tile.h"
#include "state/call_history_actions.h"
#include "theme/app_theme.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "widgets/account/account_page_bar.h"
#include "widgets/app_feedback.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/member_list_item/paged_row_rules.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kCallsScreenTag = QStringLiteral("CallsScreen");
template <typename T> using Outcome = CallHistoryOutcome::Outcome<T>;

// The part below the rows: the state of an empty list, filling the view so it centres (and the list stays
// scrollable for the pull-to-refresh), or the small spinner of a next page.
class BodyFooter : public QWidget {
public:
    BodyFooter(MemberRowList* list, bool fill)
        : m_list(list)
        , m_fill(fill) {}

    // With fill set, the hint is at least the viewport's height: content of 200 px in a 600 px
    // view asks for 600, while in a 150 px view it keeps 200 and the list scrolls.
    QSize sizeHint() const override {
        QSize hint = QWidget::sizeHint();
        if (m_fill && m_list) {
            hint.setHeight(qMax(hint.height(), m_list->viewport()->height()));
        }
        return hint;
    }

private:
    // A guarded pointer, so a size request after the list is gone falls back to the plain hint.
    QPointer<MemberRowList> m_list;
    bool m_fill;
};

} // namespace

// push and feedback stay empty, so openDetail() uses the router and showFeedback() the app's own
// feedback.
CallsScreen::Hooks CallsScreen::defaultHooks() {
    Hooks hooks;
    hooks.fetchRecent = [](int page) { return CallHistoryActions::fetchRecent(page); };
    hooks.deleteRecord = [](qint64 id) { return CallHistoryActions::deleteRecord(id); };
    hooks.startCall = [](const CallHistoryItem& item, bool video) {
        return CallController::instance().startOutgoing(
            item.peerUserId, item.peerName,
            item.peerAvatar.isEmpty() ? std::nullopt : std::optional<QString>(item.peerAvatar),
            video ? CallMediaType::video : CallMediaType::audio);
    };
    return hooks;
}

CallsScreen::CallsScreen(Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("CallsScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new AccountPageBar(CallHistoryTexts::callsTitle(), {});
    m_title = bar->titleLabel();
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(bar);

    m_list = new MemberRowList(CallListTile::rowHeight, 72, this);
    m_list->setObjectName(QStringLiteral("callsList"));
    m_list->onScrolled = [this] { onScrolled(); };
    m_list->onPullRefresh = [this] { spawnDetached(this, reload(), kCallsScreenTag); };
    column->addWidget(m_list, 1);

    buildBody();
    // reload() runs at once up to its first suspension and already uses m_list, so it has to come
    // after the list is created.
    spawnDetached(this, reload(), kCallsScreenTag);
}

CallsScreen::~CallsScreen() = default;

// Rows win over the other states. A reload over existing rows therefore shows no large spinner,
// and its failure does not hide them.
QString CallsScreen::bodyState() const {
    if (!m_items.isEmpty()) {
        return QStringLiteral("rows");
    }
    if (m_loading) {
        return QStringLiteral("spinner");
    }
    return m_error ? QStringLiteral("error") : QStringLiteral("empty");
}

// Builds a new footer for the current state and hands it to the list. Call it whenever m_loading,
// m_loadingMore, m_error or the emptiness of m_items changes, as the footer does not follow them
// by itself.
void CallsScreen::buildBody() {
    const ThemeTokens& tokens = AppTheme::current();
    const ColorScheme& c = AppTheme::current().scheme;
    const QString state = bodyState();
    auto* footer = new BodyFooter(m_list, state != u"rows");
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(tokens.spacingExtraLarge, tokens.spacingLarge, tokens.spacingExtraLarge,
                               tokens.spacingLarge);
    if (state == u"rows") {
        if (m_loadingMore) {
            auto* ring = new ProgressRing(18, 2, footer);
            ring->setObjectName(QStringLiteral("callsMoreSpinner"));
            column->addWidget(ring, 0, Qt::AlignCenter);
        } else {
            // The layout margins alone would leave a gap under the last row, so the idle footer is
            // forced to no height.
            footer->setFixedHeight(0);
        }
    } else {
        // This stretch and the one at the end centre the content in the height that BodyFooter
        // claims.
        column->addStretch(1);
        if (state == u"spinner") {
            auto* ring = new ProgressRing(32, 3, footer);
            ring->setObjectName(QStringLiteral("callsSpinner"));
            column->addWidget(ring, 0, Qt::AlignCenter);
        } else if (state == u"error") {
            auto* text = new QLabel(*m_error, footer);
            text->setObjectName(QStringLiteral("callsError"));
            text->setTextFormat(Qt::PlainText);
            text->setAlignment(Qt::AlignCenter);
            text->setWordWrap(true);
            column->addWidget(text);
            column->addSpacing(12);
            auto* retry = new QPushButton(CallHistoryTexts::retry(), footer);
            retry->setObjectName(QStringLiteral("callsRetry"));
            connect(retry, &QPushButton::clicked, this, [this] { spawnDetached(this, reload(), kCallsScreenTag); });
            column->addWidget(retry, 0, Qt::AlignCenter);
        } else {
            auto* icon = new QLabel(footer);
            QColor iconColor = c.outline;
            iconColor.setAlpha(140);
            icon->setPixmap(svgIconPixmap(QStringLiteral(":/icons/tab_call.svg"), 56, iconColor, devicePixelRatioF()));
            icon->setAlignment(Qt::AlignCenter);
            column->addWidget(icon);
            column->addSpacing(12);
            auto* none = new QLabel(CallHistoryTexts::noCalls(), footer);
            none->setObjectName(QStringLiteral("callsEmpty"));
            none->setAlignment(Qt::AlignCenter);
            CallHistoryStyle::setTextColor(none, c.onSurfaceVariant);
            column->addWidget(none);
        }
        column->addStretch(1);
    }
    m_list->setFooter(footer);
}

void CallsScreen::rebuildRows() {
    m_list->setRows(int(m_items.size()), [this](int index, QWidget* parent) { return buildTile(index, parent); });
    buildBody();
}

QWidget* CallsScreen::buildTile(int index, QWidget* parent) {
    if (index < 0 || index >= m_items.size()) {
        return nullptr;
    }
    // The callbacks keep a copy of the item or its id and not the index, because a deletion or a
    // reload moves the rows while a tile or its task is still alive.
    const CallHistoryItem item = m_items[index];
    const qint64 id = item.id;
    CallListTile::Callbacks callbacks;
    callbacks.openChanged = [this, id](bool open) { onDrawerOpenChanged(id, open); };
    callbacks.tap = [this, item] {
        // While a drawer is open, a tap on any row only closes it. With row 7 open, a tap on row 3
        // closes 7 and places no call; the next tap does.
        if (m_openId) {
            onDrawerOpenChanged(*m_openId, false);
            return;
        }
        spawnDetached(this, startCall(item, item.isVideo()), kCallsScreenTag);
    };
    callbacks.info = [this, item] { openDetail(item); };
    callbacks.remove = [this, item] { spawnDetached(this, deleteItem(item), kCallsScreenTag); };
    // An empty m_openId equals no id, so without an open row the tile starts closed.
    return new CallListTile(item, m_openId == id, std::move(callbacks), parent);
}

CallListTile* CallsScreen::tileFor(qint64 id) const {
    for (QWidget* row : m_list->rowWidgets()) {
        auto* tile = qobject_cast<CallListTile*>(row);
        if (tile && tile->item().id == id) {
            return tile;
        }
    }
    return nullptr;
}

void CallsScreen::syncOpenRows() {
    for (QWidget* row : m_list->rowWidgets()) {
        auto* tile = qobject_cast<CallListTile*>(row);
        if (!tile) {
            continue;
        }
        const bool open = m_openId == tile->item().id;
        // Compares where the tile is heading and not where it is, so one already sliding the right
        // way is left alone and its animation is not restarted.
        if ((tile->animationTarget() > 0.5) != open) {
            tile->setOpen(open);
        }
    }
}

// Keeps at most one row open. If A is open and B opens, m_openId becomes B and the sync closes A.
// A close report from A after that does not match m_openId and leaves B open.
void CallsScreen::onDrawerOpenChanged(qint64 id, bool open) {
    if (open) {
        m_openId = id;
    } else if (m_openId == id) {
        m_openId.reset();
    }
    syncOpenRows();
}

void CallsScreen::onScrolled() {
    if (PagedRowRules::nearEnd(*m_list, loadMoreDistance)) {
        // Scrolling near the end can fire this many times; loadMore() returns at once while a page
        // is loading or when there are no more.
        spawnDetached(this, loadMore(), kCallsScreenTag);
    }
}

QCoro::Task<> CallsScreen::reload() {
    QPointer self(this);
    // Each reload takes a new number. If a pull starts number 6 while 5 is still waiting, the
    // reply to 5 no longer matches and is dropped.
    const quint64 generation = ++m_generation;
    m_loading = true;
    m_error.reset();
    m_page = 1;
    // A page load still running belongs to the list this reload replaces.
    m_loadingMore = false;
    m_openId.reset();
    syncOpenRows();
    buildBody();
    PageWait<Outcome<CallHistoryPage>> fetching =
        whilePageLives(this, CallHistoryOutcome::settle(this, m_hooks.fetchRecent(1)));
    const Outcome<CallHistoryPage> outcome = co_await std::move(fetching);
    // self is tested first, since m_generation cannot be read once the screen is gone. An outdated
    // reload leaves m_loading alone, because it belongs to the newer one.
    if (!self || generation != m_generation) {
        co_return;
    }
    m_loading = false;
    if (outcome.value) {
        m_items = outcome.value->items;
        m_hasMore = outcome.value->hasMore;
        // The user may have opened a row during the wait, so the flag is cleared again before the
        // new tiles read it.
        m_openId.reset();
        rebuildRows();
        co_return;
    }
    // The rows on screen stay; the error is drawn only when there are none.
    m_error = outcome.failure;
    buildBody();
}

QCoro::Task<> CallsScreen::loadMore() {
    if (m_loadingMore || !m_hasMore) {
        co_return;
    }
    QPointer self(this);
    // Read but not raised: a reload makes this page load outdated, while a page load does not
    // disturb a reload.
    const quint64 generation = m_generation;
    const int next = m_page + 1;
    m_loadingMore = true;
    buildBody();
    PageWait<Outcome<CallHistoryPage>> fetching =
        whilePageLives(this, CallHistoryOutcome::settle(this, m_hooks.fetchRecent(next)));
    const Outcome<CallHistoryPage> outcome = co_await std::move(fetching);
    if (!self || generation != m_generation) {
        // m_loadingMore is not touched here; the reload has already cleared it, and a newer page
        // load may have set it again.
        co_return;
    }
    m_loadingMore = false;
    if (!outcome.value) {
        // Silent: the next scroll near the end asks for the same page again.
        buildBody();
        co_return;
    }
    // The page number moves only on success. If page 2 fails, m_page stays 1 and the next attempt
    // asks for 2 again.
    m_page = next;
    m_items.append(outcome.value->items);
    m_hasMore = outcome.value->hasMore;
    rebuildRows();
}

// The item is taken by value so that it lives in the coroutine; a reference into the tile's
// callback would dangle if the rows were rebuilt during the wait.
QCoro::Task<> CallsScreen::startCall(CallHistoryItem item, bool video) {
    QPointer self(this);
    PageWait<std::optional<QString>> starting =
        whilePageLives(this, CallHistoryOutcome::failureOf(this, m_hooks.startCall(item, video)));
    const std::optional<QString> failure = co_await std::move(starting);
    if (self && failure) {
        showFeedback(*failure);
    }
}

// The row is removed only after the deletion succeeds. On failure the list and the open drawer
// stay as they are and the user gets a message.
QCoro::Task<> CallsScreen::deleteItem(CallHistoryItem item) {
    QPointer self(this);
    PageWait<std::optional<QString>> deleting =
        whilePageLives(this, CallHistoryOutcome::failureOf(this, m_hooks.deleteRecord(item.id)));
    const std::optional<QString> failure = co_await std::move(deleting);
    if (!self) {
        co_return;
    }
    if (failure) {
        showFeedback(*failure);
        co_return;
    }
    // Matched by id, as the list may have changed during the wait; if the record is already gone,
    // nothing is removed.
    m_items.removeIf([&](const CallHistoryItem& shown) { return shown.id == item.id; });
    // Clears the flag only if it names the deleted call, so a row opened in the meantime stays
    // open.
    if (m_openId == item.id) {
        m_openId.reset();
    }
    rebuildRows();
    showFeedback(CallHistoryTexts::deleted());
}

void CallsScreen::openDetail(const CallHistoryItem& item) {
    const QString location = AppRoutes::callPeerDetail(item.peerUserId);
    // The hook takes precedence over the router; with neither available the tap does nothing.
    if (m_hooks.push) {
        m_hooks.push(location);
    } else if (Router* router = AppRoutes::router()) {
        router->pushAndForget(location);
    }
}

void CallsScreen::showFeedback(const QString& text) {
    if (m_hooks.feedback) {
        m_hooks.feedback(text);
    } else {
        showAppFeedback(this, text);
    }
}
