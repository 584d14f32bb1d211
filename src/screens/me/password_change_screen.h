#pragma once

#include "screens/me/account_page_hooks.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class AuthFormField;
class AuthPageScaffold;
class ProgressRing;
class QPushButton;

// Changes the signed-in user's password: old, new and confirmation checked as typed and again on submit,
// then sent. After a success the remembered sign-in draft takes the new password and the page closes with
// true. Looks like the sign-in pages.
class PasswordChangeScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxLength = 16;

    explicit PasswordChangeScreen(AccountPageHooks hooks = AccountPageHooks::defaults(), QWidget* parent = nullptr);
    ~PasswordChangeScreen() override;

    // The first rule `value` breaks, or an empty text: not empty, 6 to 16 UTF-16 units, ASCII letters and
    // digits only.
    static QString validatePwd(const QString& value);

    AuthFormField* oldField() const { return m_old; }
    AuthFormField* newField() const { return m_new; }
    AuthFormField* confirmField() const { return m_confirm; }
    QPushButton* submitButton() const { return m_submit; }
    bool isSubmitting() const { return m_submitting; }

Q_SIGNALS:
    void submitSettled();

private:
    void onOldChanged(const QString& text);
    void onNewChanged(const QString& text);
    void onConfirmChanged(const QString& text);
    QString confirmationError(const QString& confirmation, const QString& newPassword) const;
    QCoro::Task<> submit();
    void setSubmitting(bool on);

    AccountPageHooks m_hooks;
    bool m_submitting = false;
    AuthPageScaffold* m_scaffold = nullptr;
    AuthFormField* m_old = nullptr;
    AuthFormField* m_new = nullptr;
    AuthFormField* m_confirm = nullptr;
    QPushButton* m_submit = nullptr;
    ProgressRing* m_ring = nullptr;
};
