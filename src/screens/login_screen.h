#pragma once

#include "flows/login_flow.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AuthFormField;
class AuthNavigator;
class AuthPageScaffold;
class ProgressRing;
class QCheckBox;
class QLabel;
class QPushButton;

// The sign-in page at "/login". It makes sure the legal notice was agreed, validates the form and hands the
// sign-in to its LoginFlow, which signs in, stores the session, opens the user's local data, keeps the
// draft and goes to "/chat". A password reaches the stored draft only while "remember password" is on; a
// name and password handed over (from registration) stay in memory.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    // What the page and its flow call beyond the REST client and the stored session; the route layer
    // fills these.
    struct Hooks {
        // The sign-in flow's collaborators; its navigation is the page's navigator when empty.
        LoginFlow::Hooks flow;
        // The legal-notice check; WarmNoticeDialog::ensureAgreed with the page's navigator when empty.
        std::function<QCoro::Task<bool>(QWidget* page)> ensureAgreed;
    };

    static constexpr qint64 cooldownMs = LoginFlow::cooldownMs;
    static constexpr qint64 authLimitMs = LoginFlow::authLimitMs;
    static constexpr qint64 userLimitMs = LoginFlow::userLimitMs;

    LoginScreen(AuthNavigator* navigator, std::optional<QString> username = std::nullopt,
                std::optional<QString> password = std::nullopt, Hooks hooks = {}, QWidget* parent = nullptr);
    ~LoginScreen() override;

    // A new hand-over while the page is shown (the route gave it new extra data).
    void setHandOver(const std::optional<QString>& username, const std::optional<QString>& password);

    bool isStarted() const { return m_started; }
    bool isLoading() const { return m_flow->isLoading(); }
    bool isCoolingDown() const { return m_flow->isCoolingDown(); }
    LoginFlow* flow() const { return m_flow; }
    bool isLoginButtonDisabled() const;
    AuthPageScaffold* scaffold() const { return m_scaffold; }

Q_SIGNALS:
    // The form is filled (from the hand-over or the stored draft) and follows edits into the draft.
    void started();
    // A sign-in sequence ended, whatever its outcome.
    void loginFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void submitLogin();
    QCoro::Task<> submitLoginAsync();
    void persistLoginDraft();
    QCoro::Task<> restoreLoginDraft();
    void attachDraftListeners();
    void registerAccount();
    void openSettings();
    void openLegal(const QString& location);
    void updateControls();
    void showToast(const QString& text);
    QCoro::Task<bool> ensureAgreed(bool coverWhileChecking = false);

    AuthNavigator* m_navigator;
    std::function<QCoro::Task<bool>(QWidget* page)> m_ensureAgreed;
    LoginFlow* m_flow = nullptr;
    AuthPageScaffold* m_scaffold = nullptr;
    AuthFormField* m_username = nullptr;
    AuthFormField* m_password = nullptr;
    QCheckBox* m_rememberBox = nullptr;
    QCheckBox* m_termsBox = nullptr;
    QLabel* m_termsText = nullptr;
    QPushButton* m_loginButton = nullptr;
    ProgressRing* m_loginRing = nullptr;
    QPushButton* m_registerButton = nullptr;
    QString m_hoveredTermsLink;

    bool m_termsAgreed = true;
    bool m_submittedOnce = false;
    bool m_started = false;
    bool m_firstFrameSeen = false;
};
