#pragma once

#include "live/live_economy_models.h"
#include "live/live_money.h"
#include "widgets/window_overlay.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class ClockTimer;
class LiveComboButton;
class LiveGiftGridView;
class LiveRewardChip;
class LiveRoomController;
class ProgressRing;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

// The gift panel over a live room: gifts bought with the balance and the backpack, the count, one send
// request per tap, combos, the reward tasks and the way to recharge. Completes when the sheet closes.
QCoro::Task<> showLiveGiftPanel(QWidget* context, LiveRoomController* controller);

// One entry of the count menu: its text and the count it sets.
struct LiveGiftCountEntry {
    QString label;
    qint64 value = 0;
    bool operator==(const LiveGiftCountEntry&) const = default;
};

// The count menu of a tab: every option in the gifts tab; in the backpack tab the options up to the
// selected gift's quantity, then "全部 <q>" when q is above 1 and not an option itself.
QList<LiveGiftCountEntry> liveGiftCountMenu(int tab, qint64 backpackQuantity);

// Only an https address with a host is handed to the browser; anything else gets the explanation.
bool liveRechargeAddressAllowed(const QString& address);

// The explanation shown when there is no address to recharge at: a title, the text and "知道了".
class LiveRechargeDialog : public WindowOverlay {
    Q_OBJECT
public:
    static constexpr const char* bodyText = "请联系客服充值，到账后重新打开礼物面板即可看到最新余额。";

    static QCoro::Task<> show(QWidget* context, QString title);
    static LiveRechargeDialog* showingOver(const QWidget* window) {
        return WindowOverlay::showingOver<LiveRechargeDialog>(window);
    }

    QLabel* titleLabel() const { return m_title; }
    QLabel* bodyLabel() const { return m_body; }
    QPushButton* closeButton() const { return m_close; }

protected:
    QRect cardGeometry() const override;
    void placeCard() override;

private:
    LiveRechargeDialog(QWidget* window, const QString& title);

    QWidget* m_card;
    QLabel* m_title;
    QLabel* m_body;
    QPushButton* m_close;
};

// The panel's content and state. Every step after a request checks that the panel is still shown.
class LiveGiftPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 hintMs = 2'000;
    static constexpr int minHeight = 300;
    static constexpr int maxHeight = 420;
    static constexpr double heightShare = 0.42;

    explicit LiveGiftPanel(LiveRoomController* controller, QWidget* parent = nullptr);
    ~LiveGiftPanel() override;

    // Loads gifts and backpack together; then refreshes the balance and the rewards.
    void load();
    void select(qint64 giftId);
    void switchTab(int index);
    // One request per call; a call while one runs is dropped.
    void send();
    void endCombo();
    void showHint(const QString& text);
    void setCount(qint64 count);
    void refreshRewards();
    void claim(const LiveRewardTask& task);
    void refreshBalance();
    void openRecharge(bool insufficient = false);
    // Builds the count menu afresh and shows it above the count selector.
    void openCountMenu();

    int tab() const { return m_tab; }
    const QList<LiveGift>& gifts() const { return m_gifts; }
    const QList<LiveBackpackItem>& backpack() const { return m_backpack; }
    const QList<LiveRewardTask>& rewards() const { return m_rewards; }
    const std::optional<QString>& claimingKind() const { return m_claimingKind; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }
    std::optional<qint64> selectedId() const { return m_selectedId; }
    std::optional<LiveGift> selected() const;
    qint64 backpackQty() const;
    qint64 count() const { return m_count; }
    bool sending() const { return m_sending; }
    const std::optional<QString>& hint() const { return m_hint; }
    bool recharging() const { return m_recharging; }
    const std::optional<QString>& comboId() const { return m_comboId; }
    qint64 comboCount() const { return m_comboCount; }
    // The balance the bar shows: the controller's newest answer; none until one is known.
    std::optional<LiveMoney> balance() const;
    QList<LiveGiftCountEntry> countMenuEntries() const;

    // The parts, for tests and screenshots.
    QPushButton* giftsTab() const { return m_giftsTab; }
    QPushButton* backpackTab() const { return m_backpackTab; }
    QWidget* backpackDot() const { return m_backpackDot; }
    QToolButton* closeButton() const { return m_close; }
    QWidget* rewardRow() const { return m_rewardRow; }
    QList<LiveRewardChip*> rewardChips() const { return m_chips; }
    LiveGiftGridView* grid() const { return m_grid; }
    ProgressRing* gridSpinner() const { return m_gridSpinner; }
    QPushButton* retryButton() const { return m_retry; }
    QLabel* emptyLabel() const { return m_empty; }
    QLabel* hintLabel() const { return m_hintLabel; }
    QLabel* balanceLabel() const { return m_balanceLabel; }
    QPushButton* rechargeButton() const { return m_recharge; }
    ProgressRing* rechargeSpinner() const { return m_rechargeSpinner; }
    QLabel* backpackNote() const { return m_backpackNote; }
    QPushButton* countButton() const { return m_countButton; }
    QPushButton* sendButton() const { return m_sendButton; }
    ProgressRing* sendSpinner() const { return m_sendSpinner; }
    LiveComboButton* comboButton() const { return m_combo; }
    // The count menu while it is open.
    QMenu* countMenu() const;

    QSize sizeHint() const override;

private:
    void build();
    void rebuild();
    void rebuildGrid();
    void rebuildRewards();
    bool shown() const;
    QCoro::Task<> loadFlow();
    QCoro::Task<> sendFlow(LiveGift gift, std::optional<QString> comboId, qint64 count, int tab);
    QCoro::Task<> refreshRewardsFlow(quint64 sequence);
    QCoro::Task<> claimFlow(LiveRewardTask task);
    QCoro::Task<> refreshBalanceFlow();
    // After a send or claim whose outcome is unknown: the backpack as the service has it.
    QCoro::Task<> reloadAfterUnknownOutcome();
    QCoro::Task<> openRechargeFlow(bool insufficient);

    QPointer<LiveRoomController> m_controller;
    int m_tab = 0;
    QList<LiveGift> m_gifts;
    QList<LiveBackpackItem> m_backpack;
    QList<LiveRewardTask> m_rewards;
    std::optional<QString> m_claimingKind;
    bool m_loading = true;
    std::optional<QString> m_error;
    std::optional<qint64> m_selectedId;
    qint64 m_count = 1;
    bool m_sending = false;
    std::optional<QString> m_hint;
    bool m_recharging = false;
    std::optional<QString> m_comboId;
    qint64 m_comboCount = 0;
    // Reward answers are numbered when asked; one older than what the panel already applied is dropped (the
    // controller orders the balance answers the same way).
    quint64 m_rewardsAsked = 0;
    quint64 m_rewardsApplied = 0;
    // The tab and selection state the styles were last set for.
    int m_lookTab = -1;
    int m_lookSelected = -1;

    ClockTimer* m_hintTimer = nullptr;
    QPushButton* m_giftsTab = nullptr;
    QPushButton* m_backpackTab = nullptr;
    QWidget* m_backpackDot = nullptr;
    QToolButton* m_close = nullptr;
    QWidget* m_rewardRow = nullptr;
    QHBoxLayout* m_rewardLayout = nullptr;
    QList<LiveRewardChip*> m_chips;
    QStackedWidget* m_gridStack = nullptr;
    LiveGiftGridView* m_grid = nullptr;
    ProgressRing* m_gridSpinner = nullptr;
    QPushButton* m_retry = nullptr;
    QLabel* m_empty = nullptr;
    QLabel* m_hintLabel = nullptr;
    QWidget* m_balancePart = nullptr;
    QLabel* m_balanceLabel = nullptr;
    QPushButton* m_recharge = nullptr;
    ProgressRing* m_rechargeSpinner = nullptr;
    QLabel* m_backpackNote = nullptr;
    QWidget* m_sendPill = nullptr;
    QPushButton* m_countButton = nullptr;
    QPushButton* m_sendButton = nullptr;
    ProgressRing* m_sendSpinner = nullptr;
    LiveComboButton* m_combo = nullptr;
    QPointer<QMenu> m_countMenu;
};
