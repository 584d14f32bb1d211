#pragma once

#include "screens/red_packet/red_packet_page.h"

#include <QString>

#include <optional>

class QLineEdit;
class QPushButton;

// The page on which the user fills in a red packet (amount, count where the kind has several, blessing)
// before it is created with "/redPacket/create". It closes with the create call's result map, from which the
// conversation builds the red-packet message, or with nothing when the user goes back.
class SendRedPacketScreen : public RedPacketPage {
    Q_OBJECT
public:
    // What the conversation chose before opening the form.
    struct Inputs {
        QString scene;      // "group" or "friend"
        QString packetType; // "normal", "lucky", "exclusive" or "direct"
        qint64 toPlayerId = 0;
        qint64 groupId = 0;
        std::optional<QString> targetName;
    };

    // The form's column keeps to this width on a wide window, centred, so the fields stay readable.
    static constexpr int maxFormWidth = 640;

    // The entry for the conversation: pushes the form over `context`'s window and completes with the result
    // map of the create call, or with nothing when the user left.
    static QCoro::Task<std::optional<Json>> open(QWidget* context, Inputs inputs);

    explicit SendRedPacketScreen(Inputs inputs);

    // The amount's leading part that reads as digits, an optional point and at most two decimals.
    static QString filterAmount(const QString& text);
    // The first failed check, or none.
    static std::optional<QString> check(const QString& packetType, double amount, int count);
    // The create body: the fixed keys, then the amount keys of the kind.
    static Json buildBody(const Inputs& inputs, double amount, int count, const QString& blessing);

    QLineEdit* amountField() const { return m_amount; }
    // Null for the kinds that send a count of 1.
    QLineEdit* countField() const { return m_count; }
    QLineEdit* blessingField() const { return m_blessing; }
    QPushButton* submitButton() const { return m_submit; }
    QWidget* formColumn() const { return m_column; }
    bool isSubmitting() const { return m_submitting; }
    // "单个金额" or "总金额".
    QString amountLabel() const;

    QCoro::Task<> submit();

Q_SIGNALS:
    void submitEnded();

private:
    void setSubmitting(bool submitting);

    Inputs m_inputs;
    QLineEdit* m_amount;
    QLineEdit* m_count = nullptr;
    QLineEdit* m_blessing;
    QPushButton* m_submit;
    QWidget* m_column = nullptr;
    bool m_submitting = false;
};
