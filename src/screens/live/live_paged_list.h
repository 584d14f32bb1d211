#pragma once

#include "live/live_api.h"
#include "utils/async/page_wait.h"
#include "utils/paged_controller.h"

#include <QCoro/QCoroTask>
#include <QMargins>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QLabel;
class QScrollBar;
class QStackedWidget;
class ProgressRing;

// The part of LivePagedList that needs no item type: the empty, loading and error states, the footer, and
// the rows of the visible part only, placed by heights measured once per row and width.
class LivePagedListBase : public QWidget {
    Q_OBJECT
public:
    // A scroll that leaves less than this below the view asks for the next page.
    static constexpr int kLoadAheadPx = 300;
    // Without rows, the states show in an area this high.
    static constexpr int kEmptyAreaHeight = 280;
    static constexpr int kPageSize = 20;

    ~LivePagedListBase() override;

    // Reloads from page 1; a load still running is superseded, and its page dropped when it arrives.
    virtual QCoro::Task<> refresh() = 0;

    // What the list shows, for tests and the benchmark.
    bool showsEmptyArea() const;
    // The empty area's text: the error, the empty text, or "" while it shows the progress indicator.
    QString emptyAreaText() const;
    bool showsProgress() const;
    // The footer under the last row; "" when it shows nothing.
    QString footerText() const;
    // The rows that exist as widgets, top first.
    QList<QWidget*> builtRows() const;
    QScrollBar* scrollBar() const { return m_scrollBar; }
    bool isLoading() const;
    int itemCount() const { return count(); }
    // How many rows were made since the list was created.
    int rowsMade() const { return m_rowsMade; }

protected:
    LivePagedListBase(QString emptyText, QMargins padding, QWidget* parent);
    void attach(PagedControllerBase* controller);

    virtual int count() const = 0;
    virtual QWidget* buildRow(int index, QWidget* parent) = 0;
    virtual QCoro::Task<> loadNext() = 0;

    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void onChanged();
    void relayout();
    void placeRows();
    void onScrolled();

    QString m_emptyText;
    QMargins m_padding;
    PagedControllerBase* m_controller = nullptr;
    quint64 m_seenRevision = ~quint64(0);

    QStackedWidget* m_states;
    QWidget* m_emptyArea;
    ProgressRing* m_progress;
    QLabel* m_emptyLabel;
    QWidget* m_canvas;
    QScrollBar* m_scrollBar;
    QLabel* m_footer;

    // Heights of rows at m_measuredWidth, top first; 0 for rows not yet built.
    std::vector<int> m_heights;
    std::vector<int> m_tops;
    int m_measuredWidth = -1;
    int m_estimate = 0; // the height of a row not yet built; 0 until the first rows are measured
    int m_rowsMade = 0;
    std::map<int, QWidget*> m_rows; // index -> built row, only those in view
};

// A numbered-page list of T: the caller's loader gives a page (pages count from 1), the row builder a row
// with a callback that reloads this list. The first page is asked for when the list is made.
template <typename T> class LivePagedList final : public LivePagedListBase {
public:
    using Loader = std::function<QCoro::Task<LivePage<T>>(qint64 page)>;
    using RowBuilder = std::function<QWidget*(QWidget* parent, const T& item, std::function<void()> refresh)>;

    LivePagedList(Loader loader, RowBuilder rowBuilder, QString emptyText, QMargins padding,
                  QWidget* parent = nullptr)
        : LivePagedListBase(std::move(emptyText), padding, parent)
        , m_rowBuilder(std::move(rowBuilder))
        , m_controller(kPageSize, adapt(std::move(loader)), PagedControllerOptions{false, 0, 0}, this) {
        attach(&m_controller);
        startFirstLoad();
    }

    QCoro::Task<> refresh() override { return m_controller.refresh(true); }
    const std::vector<T>& items() const { return *m_controller.items(); }

protected:
    int count() const override { return int(m_controller.items()->size()); }
    QWidget* buildRow(int index, QWidget* parent) override {
        QPointer<LivePagedList> self(this);
        return m_rowBuilder(parent, (*m_controller.items())[size_t(index)], [self] {
            if (self) {
                self->startRefresh();
            }
        });
    }
    QCoro::Task<> loadNext() override { return m_controller.loadNext(); }

private:
    static typename PagedController<T>::Loader adapt(Loader loader) {
        return [loader = std::move(loader)](int page, int,
                                            std::function<void()>) -> QCoro::Task<PagedListResponse<T>> {
            Loader held = loader; // the callable outlives this frame's suspension
            PageWait<LivePage<T>> loading = whilePageLives(QCoreApplication::instance(), held(page));
            LivePage<T> got = co_await std::move(loading);
            PagedListResponse<T> response;
            response.page = page;
            response.hasNextPage = got.hasMore;
            response.items.assign(got.items.begin(), got.items.end());
            co_return response;
        };
    }
    void startFirstLoad();
    void startRefresh();

    RowBuilder m_rowBuilder;
    PagedController<T> m_controller;
};

// Starting a load without a waiter; its failure is the list's own state, so nothing is left to log.
void spawnLivePagedListLoad(QObject* context, QCoro::Task<> task);

template <typename T> void LivePagedList<T>::startFirstLoad() {
    spawnLivePagedListLoad(this, m_controller.loadInitial());
}

template <typename T> void LivePagedList<T>::startRefresh() {
    spawnLivePagedListLoad(this, refresh());
}
