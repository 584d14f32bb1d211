#pragma once

#include "live/live_money.h"
#include "live/live_room_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class LiveRoomController;
class ProgressRing;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The sheet in which the host or a viewer puts coins into a room red packet; completes when it closes.
QCoro::Task<> showLiveRedPacketSendSheet(QWidget* context, LiveRoomController* controller);

// A whole number typed into a field: the trimmed text as an integer, 0 when empty or unreadable.
qint64 liveTypedWhole(const QString& text);
// "立即开抢" for 0, else the delay and "后": "1 分钟后", "30 秒后", "1 分 30 秒后".
QString liveRedPacketDelayLabel(qint64 seconds);
// The first problem of a packet of `amountText` units in `countText` packets under `rules`, or none. The
// balance check compares cents (an equal amount passes) and is left to the service without a balance.
std::optional<QString> liveRedPacketProblem(const QString& amountText, const QString& countText,
                                            const LiveRedPacketRules& rules,
                                            std::optional<LiveMoney> balance);

// The send sheet's content; it closes its sheet once a packet went out.
class LiveRedPacketSendSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxDigits = 7;
    static constexpr int maxBlessing = 32;

    explicit LiveRedPacketSendSheet(LiveRoomController* controller, QWidget* parent = nullptr);

    // The current inputs' first problem, or none.
    std::optional<QString> validate() const;
    // Validates, then sends once; nothing while a send runs. A failed send is never sent again by itself.
    void send();
    void chooseDelay(qint64 seconds);

    const LiveRedPacketRules& rules() const { return m_rules; }
    std::optional<LiveMoney> balance() const { return m_balance; }
    qint64 chosenDelay() const { return m_delay; }
    bool sending() const { return m_sending; }
    bool loaded() const { return m_loaded; }
    const std::optional<QString>& error() const { return m_error; }

    // The parts, for tests and screenshots.
    QLineEdit* amountField() const { return m_amount; }
    QLineEdit* countField() const { return m_count; }
    QLineEdit* blessingField() const { return m_blessing; }
    QLabel* balanceLabel() const { return m_balanceLabel; }
    QLabel* expireLabel() const { return m_expireLabel; }
    QList<QPushButton*> delayChips() const { return m_chips; }
    QLabel* delayHint() const { return m_delayHint; }
    QAbstractButton* followSwitch() const { return m_follow; }
    QLabel* errorLabel() const { return m_errorLabel; }
    QPushButton* sendButton() const { return m_send; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    // A row of a fixed-width label, a right-aligned digits-only input (its hint as the placeholder) and the
    // unit.
    QWidget* field(const QString& label, QLineEdit* input, const QString& unit);
    void buildChips();
    void refresh();
    void rebuild();
    bool shown() const;
    QCoro::Task<> load();
    QCoro::Task<> sendNow();

    QPointer<LiveRoomController> m_controller;
    LiveRedPacketRules m_rules;
    std::optional<LiveMoney> m_balance;
    qint64 m_delay = 0;
    bool m_sending = false;
    bool m_loaded = false;
    std::optional<QString> m_error;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_form = nullptr;
    QLabel* m_balanceLabel = nullptr;
    QLabel* m_expireLabel = nullptr;
    QLineEdit* m_amount = nullptr;
    QLineEdit* m_count = nullptr;
    QWidget* m_chipBox = nullptr;
    QList<QPushButton*> m_chips;
    QLabel* m_delayHint = nullptr;
    QAbstractButton* m_follow = nullptr;
    QLineEdit* m_blessing = nullptr;
    QLabel* m_blessingCounter = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_send = nullptr;
    ProgressRing* m_spinner = nullptr;
};
