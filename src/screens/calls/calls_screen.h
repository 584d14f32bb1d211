#pragma once

#include "call/call_history_api.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class CallListTile;
class MemberRowList;
class QLabel;

// The calls tab: the user's call records page by page with endless scrolling and pull-to-refresh. A tap
// calls the peer back with the same media type, the info button opens the calls with that peer, and a
// row slides left to reveal its delete action; at most one row is open. It does not follow the call
// controller: a finished call shows up after a refresh.
class CallsScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int loadMoreDistance = 120;

    // What the tab calls outside itself; defaultHooks() are the real ones. Empty push and feedback hooks
    // navigate with the app's router and show the app's feedback.
    struct Hooks {
        std::function<QCoro::Task<CallHistoryPage>(int page)> fetchRecent;
        std::function<QCoro::Task<>(qint64 id)> deleteRecord;
        std::function<QCoro::Task<>(const CallHistoryItem& item, bool video)> startCall;
        std::function<void(const QString& location)> push;
        std::function<void(const QString& text)> feedback;
    };
    static Hooks defaultHooks();

    explicit CallsScreen(Hooks hooks = defaultHooks(), QWidget* parent = nullptr);
    ~CallsScreen() override;

    QCoro::Task<> reload();
    QCoro::Task<> loadMore();
    QCoro::Task<> startCall(CallHistoryItem item, bool video);
    QCoro::Task<> deleteItem(CallHistoryItem item);
    void openDetail(const CallHistoryItem& item);
    void onDrawerOpenChanged(qint64 id, bool open);

    // As shown.
    const QList<CallHistoryItem>& items() const { return m_items; }
    bool isLoading() const { return m_loading; }
    bool isLoadingMore() const { return m_loadingMore; }
    bool hasMore() const { return m_hasMore; }
    int page() const { return m_page; }
    std::optional<QString> errorText() const { return m_error; }
    std::optional<qint64> openRowId() const { return m_openId; }
    MemberRowList* list() const { return m_list; }
    QLabel* titleLabel() const { return m_title; }
    // The tile of a record while it is in view.
    CallListTile* tileFor(qint64 id) const;
    // The body's state: "spinner", "error", "empty" or "rows".
    QString bodyState() const;

private:
    void buildBody();
    void rebuildRows();
    void syncOpenRows();
    void onScrolled();
    void showFeedback(const QString& text);
    QWidget* buildTile(int index, QWidget* parent);

    Hooks m_hooks;
    QList<CallHistoryItem> m_items;
    bool m_loading = true;
    bool m_loadingMore = false;
    bool m_hasMore = false;
    int m_page = 1;
    std::optional<QString> m_error;
    std::optional<qint64> m_openId;
    // Bumped by every reload: a page load begun before it is dropped when it returns.
    quint64 m_generation = 0;

    QLabel* m_title = nullptr;
    MemberRowList* m_list = nullptr;
};
