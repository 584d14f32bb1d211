#pragma once

#include "live/live_economy_models.h"
#include "screens/live/live_paged_list.h"
#include "screens/live/live_withdraw_hooks.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QVBoxLayout;

// What a withdrawal order's status shows: its text, colour, the detail of the review step and the label
// of the last step.
struct LiveWithdrawStatusStyle {
    QString text;
    QColor color;
    QString reviewDetail;
    QString lastStepLabel;

    static LiveWithdrawStatusStyle of(qint64 status);
};

// One live session's row: the title (or "直播 #" and the id), the time, duration and gifts, what it earned.
class LiveEarningsSessionTile : public QWidget {
    Q_OBJECT
public:
    explicit LiveEarningsSessionTile(const LiveEarningsSession& session, QWidget* parent = nullptr);

    static QString titleOf(const LiveEarningsSession& session);
    static QString subtitleOf(const LiveEarningsSession& session);
};

// The three steps of a withdrawal order in one row, painted: per step a circle (ticked once done) and the
// label, under them the detail; each text is elided at its column's edge.
class LiveWithdrawProgress : public QWidget {
    Q_OBJECT
public:
    struct Step {
        QString label;
        QString detail;
        bool done = false;
        QColor iconColor;
        QColor detailColor;
    };

    explicit LiveWithdrawProgress(const LiveWithdrawOrder& order, const QColor& statusColor,
                                  QWidget* parent = nullptr);

    const QList<Step>& steps() const { return m_steps; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<Step> m_steps;
    QFont m_labelFont;
    QFont m_detailFont;
};

// A withdrawal order's row: amount and status, the three steps, the account, fee, coins and number, the
// remarks, the transfer picture and, while pending, "撤销申请".
class LiveWithdrawOrderTile : public QWidget {
    Q_OBJECT
public:
    LiveWithdrawOrderTile(const LiveWithdrawOrder& order, LiveWithdrawHooks hooks,
                          std::function<void()> onChanged, QWidget* parent = nullptr);

    static QString accountLine(const LiveWithdrawOrder& order);
    // Empty when the order has no fee.
    static QString feeLine(const LiveWithdrawOrder& order);

    QCoro::Task<> cancel();
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* transferButton() const { return m_transfer; }

private:
    LiveWithdrawOrder m_order;
    LiveWithdrawHooks m_hooks;
    std::function<void()> m_onChanged;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_transfer = nullptr;
};

// A host's earnings: the summary card with "申请提现", the live sessions and the withdrawal orders in two
// tabs, and "收款账号" in the header.
class LiveEarningsScreen : public LiveWithdrawPage {
    Q_OBJECT
public:
    // The pages "申请提现" and "收款账号" open (manage mode); none leaves the button without a page.
    struct Pages {
        std::function<LiveWithdrawPage*(const LiveEarningsSummary& summary)> apply;
        std::function<LiveWithdrawPage*()> accounts;
    };

    explicit LiveEarningsScreen(std::optional<LiveWithdrawHooks> hooks = std::nullopt, Pages pages = {},
                                QWidget* parent = nullptr);
    ~LiveEarningsScreen() override;

    QCoro::Task<> loadSummary();
    // Shows `page` and waits for it to close; then reloads the summary and the orders.
    QCoro::Task<> push(LiveWithdrawPage* page);

    // The footer line of the summary card.
    static QString rateLine(const LiveEarningsSummary& summary);

    // What the page shows, for tests.
    const std::optional<LiveEarningsSummary>& summary() const { return m_summary; }
    LivePagedList<LiveEarningsSession>* sessions() const { return m_sessions; }
    LivePagedList<LiveWithdrawOrder>* orders() const { return m_orders; }
    QTabBar* tabs() const { return m_tabs; }
    QWidget* summaryArea() const { return m_summaryArea; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* accountsButton() const { return m_accountsButton; }
    QPushButton* retryButton() const { return m_retry; }

Q_SIGNALS:
    void backRequested();

private:
    void buildSummary();
    void showTab(int index);

    LiveWithdrawHooks m_hooks;
    Pages m_pages;
    std::optional<LiveEarningsSummary> m_summary;
    std::optional<QString> m_summaryError;

    QPushButton* m_accountsButton;
    QWidget* m_summaryArea;
    QVBoxLayout* m_summaryLayout;
    QPushButton* m_apply = nullptr;
    QPushButton* m_retry = nullptr;
    QTabBar* m_tabs;
    QStackedWidget* m_pagesStack;
    LivePagedList<LiveEarningsSession>* m_sessions = nullptr;
    LivePagedList<LiveWithdrawOrder>* m_orders = nullptr;
};
