#pragma once

#include "utils/async/clock.h"
#include "utils/paged_list_response.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the last change of the items did, so a listener can follow it row by row instead of taking the
// whole list again.
struct PagedItemsChange {
    enum class Kind { reset, inserted, replaced, removed, appended };
    Kind kind = Kind::reset;
    // inserted, replaced, appended: the first index touched in the new list, and how many.
    size_t index = 0;
    size_t count = 0;
    // removed: the indexes the removed items had in the previous list, ascending.
    std::vector<size_t> removedIndexes;
};

struct PagedControllerOptions {
    // Show no loading flag until the loader reports that its network part started.
    bool deferLoadingIndicatorUntilNetwork = false;
    // A first page is shown no sooner than this after its load started (0: no minimum).
    qint64 minInitialLoadDelayMs = 0;
    // A next page is shown no sooner than this after its load started (0: no minimum; ignored when
    // deferring).
    qint64 minNextPageDelayMs = 1000;
};

// The part of PagedController that needs no item type: its flags and its change signal.
class PagedControllerBase : public QObject {
    Q_OBJECT
public:
    int page() const { return m_page; }
    int pageSize() const { return m_pageSize; }
    bool isLoading() const { return m_isLoading; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    bool isRefreshing() const { return m_isRefreshing; }
    bool hasMore() const { return m_hasMore; }
    int total() const { return m_total; }
    // For items added or removed by hand; the owner's next change of the items tells the listeners.
    void addToTotal(int delta) { m_total += delta; }
    const PagedControllerOptions& options() const { return m_options; }
    // Counts the changes of the items, so a listener can tell a change of the flags alone from one of the
    // items.
    quint64 itemsRevision() const { return m_itemsRevision; }
    // The count of items before the last change when that change came right after `revision` and only added
    // items at the end (a next page); none otherwise. Lets a listener take in the new items alone.
    std::optional<size_t> appendedAfter(quint64 revision) const {
        if (m_itemsRevision != revision + 1 || m_lastChange.kind != PagedItemsChange::Kind::appended) {
            return std::nullopt;
        }
        return m_lastChange.index;
    }
    // The change that made the current items revision out of the one before it.
    const PagedItemsChange& lastItemsChange() const { return m_lastChange; }
    // Why the last finished load failed; null after a success and while a load runs.
    const std::exception_ptr& lastFailure() const { return m_lastFailure; }

Q_SIGNALS:
    // After every change of the state.
    void changed();

protected:
    PagedControllerBase(int pageSize, PagedControllerOptions options, QObject* parent);

    void notifyListeners() { Q_EMIT changed(); }

    // A load or refresh may not start while another one runs (flags set or not: a deferred load shows none).
    bool isBusy() const { return m_isLoading || m_isLoadingMore || m_inFlight; }

    // Every load takes a new generation. One started while another runs supersedes it: the older one's
    // page is dropped when it arrives and its end no longer touches the flags, which now belong to the newer.
    quint64 beginLoad();
    bool isCurrent(quint64 generation) const { return generation == m_generation; }
    // The current load has ended: flags cleared, the page settled.
    void endLoad();

    static void logLoadFailure(const char* prefix, std::exception_ptr error);

    int m_page = 1;
    // The page the shown items end with, as of the last finished load: what a failed refresh goes back to.
    int m_settledPage = 1;
    const int m_pageSize;
    bool m_isLoading = false;
    bool m_isLoadingMore = false;
    bool m_isRefreshing = false;
    bool m_hasMore = true;
    int m_total = 0;
    std::exception_ptr m_lastFailure;
    const PagedControllerOptions m_options;
    quint64 m_itemsRevision = 0;
    PagedItemsChange m_lastChange;

private:
    quint64 m_generation = 0;
    bool m_inFlight = false;
};

// An observable list that loads pages on demand. The items are replaced by a new list on every change,
// so a listener that keeps the previous list pointer sees every change by identity.
template <typename T> class PagedController : public PagedControllerBase {
public:
    using Items = std::shared_ptr<const std::vector<T>>;
    // (page, page size, onNetworkLoadStarted). The callback is empty unless loading indicators are deferred;
    // a loader that shows local data first calls it when its network part starts. Failure: throw.
    using Loader = std::function<QCoro::Task<PagedListResponse<T>>(
        int page, int pageSize, std::function<void()> onNetworkLoadStarted)>;
    // What a page 1 that lands makes of the shown items and the page; unset, the page replaces them.
    using FirstPageMerge = std::function<std::vector<T>(const std::vector<T>& shown, std::vector<T> page)>;

    PagedController(int pageSize, Loader loader, PagedControllerOptions options = {},
                    QObject* parent = nullptr)
        : PagedControllerBase(pageSize, options, parent)
        , m_loader(std::move(loader))
        , m_items(std::make_shared<const std::vector<T>>()) {}

    Items items() const { return m_items; }

    // Items added while page 1 loads (a live message, say) would be lost when it replaced them; the owner
    // of the list says what to keep.
    void setFirstPageMerge(FirstPageMerge merge) { m_firstPageMerge = std::move(merge); }

    // Empties the list at once and loads page 1. Always starts, superseding a running load.
    QCoro::Task<> loadInitial() {
        const quint64 generation = beginLoad();
        m_page = 1;
        m_settledPage = 1;
        m_isRefreshing = false;
        setItems({});
        m_total = 0;
        notifyListeners();
        QCoro::Task<> loading = loadPage(1, m_options.minInitialLoadDelayMs, generation);
        co_await std::move(loading);
    }

    // Loads the page after the last one, unless a load runs or there is no more.
    QCoro::Task<> loadNext() {
        if (isBusy() || !m_hasMore) {
            co_return;
        }
        const quint64 generation = beginLoad();
        m_isRefreshing = false;
        ++m_page;
        const qint64 minDuration =
            m_options.deferLoadingIndicatorUntilNetwork ? 0 : m_options.minNextPageDelayMs;
        QCoro::Task<> loading = loadPage(m_page, minDuration, generation);
        co_await std::move(loading);
    }

    // Reloads page 1 while the old list stays shown. Unless forced, does nothing while a load runs;
    // forced, it supersedes the running load.
    QCoro::Task<> refresh(bool force = false) {
        if (!force && isBusy()) {
            co_return;
        }
        QPointer<PagedControllerBase> self(this);
        const quint64 generation = beginLoad();
        m_page = 1;
        m_isRefreshing = true;
        m_isLoading = true;
        notifyListeners();
        if (!self || !isCurrent(generation)) {
            co_return;
        }
        Loader loader = m_loader; // the loader's frame may refer to its callable: keep a copy alive here
        std::optional<PagedListResponse<T>> response;
        std::exception_ptr failure;
        try {
            QCoro::Task<PagedListResponse<T>> fetching = loader(1, m_pageSize, {});
            response.emplace(co_await std::move(fetching));
        } catch (...) {
            failure = std::current_exception();
            logLoadFailure("分页刷新失败: ", failure);
        }
        if (!self || !isCurrent(generation)) {
            co_return;
        }
        m_lastFailure = failure;
        if (response) {
            setFirstPage(std::move(response->items));
            m_hasMore = response->hasNextPage;
            m_total = response->total;
        } else {
            // The old pages stay shown, so the next page to ask for is still the one after them.
            m_page = m_settledPage;
        }
        m_isRefreshing = false;
        endLoad();
        notifyListeners();
    }

    void prepend(T item) {
        std::vector<T> list;
        list.reserve(m_items->size() + 1);
        list.push_back(std::move(item));
        list.insert(list.end(), m_items->begin(), m_items->end());
        setItems(std::move(list));
        m_lastChange = {PagedItemsChange::Kind::inserted, 0, 1, {}};
        notifyListeners();
    }

    // `items`, newest first, ahead of the list as one change.
    void prependAll(std::vector<T> items) {
        if (items.empty()) {
            return;
        }
        const size_t count = items.size();
        items.reserve(count + m_items->size());
        items.insert(items.end(), m_items->begin(), m_items->end());
        setItems(std::move(items));
        m_lastChange = {PagedItemsChange::Kind::inserted, 0, count, {}};
        notifyListeners();
    }

    void appendAll(const std::vector<T>& more) {
        if (more.empty()) {
            return;
        }
        appendItems(more.begin(), more.end());
        notifyListeners();
    }

    void assignAll(std::vector<T> list) {
        setItems(std::move(list));
        notifyListeners();
    }

    void replaceAt(int index, T item) {
        if (index < 0 || index >= int(m_items->size())) {
            return;
        }
        if constexpr (std::equality_comparable<T>) {
            if ((*m_items)[index] == item) {
                return;
            }
        }
        std::vector<T> list(*m_items);
        list[index] = std::move(item);
        setItems(std::move(list));
        m_lastChange = {PagedItemsChange::Kind::replaced, size_t(index), 1, {}};
        notifyListeners();
    }

    template <typename Test> void removeWhere(Test&& test) {
        std::vector<T> list;
        list.reserve(m_items->size());
        std::vector<size_t> removed;
        for (size_t i = 0; i < m_items->size(); ++i) {
            const T& item = (*m_items)[i];
            if (test(item)) {
                removed.push_back(i);
            } else {
                list.push_back(item);
            }
        }
        if (removed.empty()) {
            return;
        }
        setItems(std::move(list));
        m_lastChange = {PagedItemsChange::Kind::removed, 0, removed.size(), std::move(removed)};
        notifyListeners();
    }

    // Shows `list` with the paging facts a fresh page 1 gives; the page number stays.
    void assignPage(std::vector<T> list, bool hasMore, int total) {
        setItems(std::move(list));
        m_hasMore = hasMore;
        m_total = total;
        notifyListeners();
    }

    // Page, hasMore and total stay.
    void clearItems() {
        if (m_items->empty()) {
            return;
        }
        setItems({});
        notifyListeners();
    }

private:
    void setFirstPage(std::vector<T> page) {
        setItems(m_firstPageMerge ? m_firstPageMerge(*m_items, std::move(page)) : std::move(page));
    }

    void setItems(std::vector<T> list) {
        // Made non-const so that appendItems may move it on when nobody else holds it.
        m_items = std::make_shared<std::vector<T>>(std::move(list));
        ++m_itemsRevision;
        m_lastChange = {};
    }

    // A next page costs what the page costs, not what the whole list does: the current list is moved on
    // (with room to grow) unless a listener still holds it.
    template <typename It> void appendItems(It first, It last) {
        const size_t before = m_items->size();
        std::vector<T> list;
        if (m_items.use_count() == 1) {
            list = std::move(const_cast<std::vector<T>&>(*m_items));
        } else {
            list = *m_items;
        }
        list.insert(list.end(), first, last);
        setItems(std::move(list));
        m_lastChange = {PagedItemsChange::Kind::appended, before, m_items->size() - before, {}};
    }

    QCoro::Task<> loadPage(int n, qint64 minDurationMs, quint64 generation) {
        QPointer<PagedControllerBase> self(this);
        const bool defer = m_options.deferLoadingIndicatorUntilNetwork;
        if (!defer) {
            m_isLoading = true;
            notifyListeners();
            if (!self || !isCurrent(generation)) {
                co_return;
            }
        }
        const qint64 startedAt = Clock::instance().monotonicMs();
        std::function<void()> onNetworkLoadStarted;
        if (defer) {
            QPointer<PagedController> weak(this);
            onNetworkLoadStarted = [weak, generation, n]() {
                if (weak) {
                    weak->networkLoadStarted(generation, n);
                }
            };
        }
        Loader loader = m_loader; // the loader's frame may refer to its callable: keep a copy alive here
        std::optional<PagedListResponse<T>> response;
        std::exception_ptr failure;
        try {
            QCoro::Task<PagedListResponse<T>> fetching = loader(n, m_pageSize, onNetworkLoadStarted);
            response.emplace(co_await std::move(fetching));
        } catch (...) {
            failure = std::current_exception();
            logLoadFailure("分页加载失败: ", failure);
        }
        if (!self || !isCurrent(generation)) {
            co_return;
        }
        m_lastFailure = failure;
        if (response && minDurationMs > 0) {
            const qint64 rest = minDurationMs - (Clock::instance().monotonicMs() - startedAt);
            if (rest > 0) {
                QCoro::Task<> pause = Clock::instance().sleep(rest);
                co_await std::move(pause);
                if (!self || !isCurrent(generation)) {
                    co_return;
                }
            }
        }
        if (response) {
            if (n == 1) {
                setFirstPage(std::move(response->items));
            } else {
                appendItems(std::make_move_iterator(response->items.begin()),
                            std::make_move_iterator(response->items.end()));
            }
            m_hasMore = response->hasNextPage;
            m_total = response->total;
        } else if (n > 1) {
            // Ask for the same page again on the next loadNext.
            m_page = n - 1;
        }
        endLoad();
        notifyListeners();
    }

    void networkLoadStarted(quint64 generation, int n) {
        // A late call from a superseded or finished load must not raise flags nobody will clear.
        if (!isCurrent(generation) || !isBusy()) {
            return;
        }
        if (n == 1 && m_items->empty()) {
            m_isLoading = true;
        } else {
            m_isLoadingMore = true;
        }
        notifyListeners();
    }

    Loader m_loader;
    FirstPageMerge m_firstPageMerge;
    Items m_items;
};
