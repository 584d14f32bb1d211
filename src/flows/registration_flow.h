#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>

// The registration sequence behind the registration page: the picture captcha (never sent twice), the
// request, and on success the hand-over to the sign-in page. Only the name goes to the stored sign-in
// draft; the password travels to "/login" in memory.
class RegistrationFlow : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Replaces the current location ("/login" with the account and password as extra data).
        std::function<void(const QString& location, const QVariantMap& extra)> go;
    };

    // The validated form; the account is sent trimmed, the password as typed.
    struct Form {
        QString account;
        QString password;
        QString nickName;
        int gender = 1;
        QString checkCode;
    };

    explicit RegistrationFlow(Hooks hooks, QObject* parent = nullptr);
    ~RegistrationFlow() override;

    // The captcha id as the service gives it (text or number); none when it is no decimal integer.
    static std::optional<qint64> parseCaptchaId(const nlohmann::ordered_json* value);

    bool isRegistering() const { return m_registering; }
    bool isCaptchaLoading() const { return m_captchaLoading; }
    std::optional<qint64> captchaId() const { return m_captchaId; }
    QImage captchaImage() const { return m_captchaImage; }

    // Loads a new captcha unless one is loading.
    QCoro::Task<> fetchCaptcha();
    // Registers (loading a captcha first when there is none) unless a registration runs.
    QCoro::Task<> submit(Form form);

Q_SIGNALS:
    // The captcha started or finished loading, or registering started or ended.
    void stateChanged();
    // Something failed; `text` is what the page shows.
    void failed(const QString& text);
    void captchaFinished();
    void registerFinished();

private:
    void setRegistering(bool registering);

    Hooks m_hooks;
    bool m_registering = false;
    bool m_captchaLoading = false;
    std::optional<qint64> m_captchaId;
    QImage m_captchaImage;
};
