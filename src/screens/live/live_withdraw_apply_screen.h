#pragma once

#include "live/live_economy_models.h"
#include "screens/live/live_withdraw_hooks.h"

#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The withdrawal application: the account, the amount within the limits with its fee, a remark. It closes
// without a result after the service took the application.
class LiveWithdrawApplyScreen : public LiveWithdrawPage {
    Q_OBJECT
public:
    explicit LiveWithdrawApplyScreen(LiveEarningsSummary summary,
                                     std::optional<LiveWithdrawHooks> hooks = std::nullopt,
                                     QWidget* parent = nullptr);
    ~LiveWithdrawApplyScreen() override;

    QCoro::Task<> loadRules();
    QCoro::Task<> loadDefaultAccount();
    QCoro::Task<> pickAccount();
    QCoro::Task<> openCert();
    QCoro::Task<> submit();
    // "全部": the most that may be asked now.
    void fillAll();

    LiveMoney amount() const;
    LiveMoney fee() const;
    LiveMoney maxAmount() const;
    // The first check the current input fails, none when it passes them all.
    std::optional<QString> refusal() const;
    // The second hint line (today's counts and amounts, the fee rate); empty when it has nothing.
    QString limitsLine() const;
    // "手续费 … 元，实际到账 … 元"; empty without an amount or a fee.
    QString feeLine() const;

    const LiveEarningsSummary& summary() const { return m_summary; }
    const std::optional<LiveWithdrawAccount>& account() const { return m_account; }
    const std::optional<LiveWithdrawRules>& rules() const { return m_rules; }
    QLineEdit* amountField() const { return m_amount; }
    QLineEdit* remarkField() const { return m_remark; }
    QPushButton* submitButton() const { return m_submit; }
    QWidget* certCard() const { return m_certCard; }
    QPushButton* accountCard() const { return m_accountCard; }

private:
    void refreshForm();
    QCoro::Task<> reloadAfterFailure();

    LiveEarningsSummary m_summary;
    LiveWithdrawHooks m_hooks;
    std::optional<LiveWithdrawAccount> m_account;
    std::optional<LiveWithdrawRules> m_rules;
    bool m_submitting = false;
    // After a failed application, until the summary and the rules are fetched again.
    bool m_awaitingReload = false;

    QPushButton* m_certCard;
    QPushButton* m_accountCard;
    QLineEdit* m_amount;
    QLabel* m_summaryLine;
    QLabel* m_limitsLine;
    QLabel* m_feeLine;
    QLineEdit* m_remark;
    QPushButton* m_submit;
};
