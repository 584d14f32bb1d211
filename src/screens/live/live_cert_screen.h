#pragma once

#include "screens/live/live_withdraw_hooks.h"

#include <QCoro/QCoroTask>
#include <QRegularExpression>

#include <optional>

class QLineEdit;
class QPushButton;

// The real-name certification, sent once: the legal name and the ID number. Closes with true after a
// success. Both fields are emptied when the page closes, and neither reaches a log or a shown error.
class LiveCertScreen : public LiveWithdrawPage {
    Q_OBJECT
public:
    explicit LiveCertScreen(std::optional<LiveWithdrawHooks> hooks = std::nullopt, QWidget* parent = nullptr);
    ~LiveCertScreen() override;

    QCoro::Task<> submit();

    // 2 to 20 letters or ideographs, a dot or a space only between them.
    static const QRegularExpression& nameReg();
    // 17 digits and a digit or X; no check digit is computed.
    static const QRegularExpression& idReg();

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* idField() const { return m_id; }
    QPushButton* submitButton() const { return m_submit; }

private:
    void clearFields();

    LiveWithdrawHooks m_hooks;
    QLineEdit* m_name;
    QLineEdit* m_id;
    QPushButton* m_submit;
    bool m_submitting = false;
};
