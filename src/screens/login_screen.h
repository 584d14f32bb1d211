#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AuthFormField;
class AuthNavigator;
class AuthPageScaffold;
class ClockTimer;
class ProgressRing;
class QCheckBox;
class QLabel;
class QPushButton;

// The sign-in page at "/login". It makes sure the legal notice was agreed, validates the form, signs in,
// stores the tokens and the user, refreshes the upload configuration, opens the user's local data, keeps a
// draft of the form, starts the hub and goes to "/chat". A password reaches the stored draft only while
// "remember password" is on; a name and password handed over (from registration) stay in memory.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    // What the page calls beyond the REST client and the stored session; the route layer fills these.
    struct Hooks {
        // Opens the signed-in user's local data (message store, media cache); started, never awaited.
        std::function<void(qint64 userId)> onUserLogin;
        // Starts the real-time hub; the process-wide hub provider's bootstrap when empty.
        std::function<QCoro::Task<>()> bootstrapHub;
        // The legal-notice check; WarmNoticeDialog::ensureAgreed with the page's navigator when empty.
        std::function<QCoro::Task<bool>(QWidget* page)> ensureAgreed;
    };

    static constexpr qint64 cooldownMs = 3000;
    static constexpr qint64 authLimitMs = 10000;
    static constexpr qint64 userLimitMs = 10000;

    LoginScreen(AuthNavigator* navigator, std::optional<QString> username = std::nullopt,
                std::optional<QString> password = std::nullopt, Hooks hooks = {}, QWidget* parent = nullptr);
    ~LoginScreen() override;

    // A new hand-over while the page is shown (the route gave it new extra data).
    void setHandOver(const std::optional<QString>& username, const std::optional<QString>& password);

    bool isStarted() const { return m_started; }
    bool isLoading() const { return m_loading; }
    bool isCoolingDown() const { return m_coolingDown; }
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
    QCoro::Task<> login();
    QCoro::Task<> loginSteps(bool* timedOut);
    void startLoginCooldown();
    void persistLoginDraft();
    QCoro::Task<> restoreLoginDraft();
    void attachDraftListeners();
    void registerAccount();
    void openSettings();
    void openLegal(const QString& location);
    void setLoading(bool loading);
    void updateControls();
    void showToast(const QString& text);
    QCoro::Task<bool> ensureAgreed();

    AuthNavigator* m_navigator;
    Hooks m_hooks;
    AuthPageScaffold* m_scaffold = nullptr;
    AuthFormField* m_username = nullptr;
    AuthFormField* m_password = nullptr;
    QCheckBox* m_rememberBox = nullptr;
    QCheckBox* m_termsBox = nullptr;
    QLabel* m_termsText = nullptr;
    QPushButton* m_loginButton = nullptr;
    ProgressRing* m_loginRing = nullptr;
    QPushButton* m_registerButton = nullptr;
    ClockTimer* m_cooldownTimer = nullptr;
    QString m_hoveredTermsLink;

    bool m_loading = false;
    bool m_coolingDown = false;
    bool m_rememberPassword = false;
    bool m_termsAgreed = true;
    bool m_submittedOnce = false;
    bool m_started = false;
    bool m_firstFrameSeen = false;
    bool m_listening = false;
};
