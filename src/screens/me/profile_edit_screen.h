/*
 * Declares the page on which users edit their own profile. Its accessors expose the widgets and
 * state, while loading, filling and saving stay private and are driven by the constructor and the
 * save button.
 */
#pragma once

#include "models/playerinfo_model.h"
#include "screens/me/account_page_hooks.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class ProgressRing;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

// The signed-in user's own nickname, e-mail, sign and introduction (the account shows, read-only). A save
// sends the four values, re-reads the own record and stores it, then closes the page with true.
class ProfileEditScreen : public QWidget {
    Q_OBJECT
public:
    // All three limits count UTF-16 units, not visible characters.
    static constexpr int nicknameMaxLength = 50;
    static constexpr int signatureMaxLength = 100;
    static constexpr int introductionMaxLength = 500;

    explicit ProfileEditScreen(AccountPageHooks hooks = AccountPageHooks::defaults(), QWidget* parent = nullptr);
    ~ProfileEditScreen() override;

    const std::optional<PlayerinfoModel>& user() const { return m_user; }
    bool isSaving() const { return m_saving; }
    // True while the form is still hidden, that is, until a stored record was found.
    bool showsProgressOnly() const;
    QLineEdit* accountField() const { return m_account; }
    QLineEdit* nicknameField() const { return m_nickname; }
    QLineEdit* emailField() const { return m_email; }
    QLineEdit* signatureField() const { return m_signature; }
    QPlainTextEdit* introductionField() const { return m_introduction; }
    QPushButton* saveButton() const { return m_save; }

Q_SIGNALS:
    // Follows both a successful and a failed save, after isSaving() has turned false and before
    // the page closes.
    void saveSettled();

private:
    QCoro::Task<> loadUser();
    QCoro::Task<> saveProfile();
    QCoro::Task<std::optional<PlayerinfoModel>> refreshCurrentUser();
    void fill();
    void setSaving(bool on);

    AccountPageHooks m_hooks;
    // Empty until loadUser() finds a record, and replaced after each successful save.
    std::optional<PlayerinfoModel> m_user;
    bool m_saving = false;

    QStackedWidget* m_stack = nullptr;
    // Holds only the framed picture, which fill() throws away and rebuilds.
    QVBoxLayout* m_avatarHolder = nullptr;
    QLineEdit* m_account = nullptr;
    QLineEdit* m_nickname = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_signature = nullptr;
    QPlainTextEdit* m_introduction = nullptr;
    QLabel* m_nicknameCounter = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_saveIcon = nullptr;
    ProgressRing* m_saveRing = nullptr;
};
