#pragma once

#include "flows/registration_flow.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>
#include <QWidget>

#include <nlohmann/json_fwd.hpp>

#include <optional>

class AuthFormField;
class AuthNavigator;
class AuthPageScaffold;
class ProgressRing;
class QButtonGroup;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;

// The registration page at "/register": user name, password twice, optional nickname, gender and a picture
// captcha. It validates the form and hands the captcha and the registration to its RegistrationFlow, which
// on success goes to "/login" with the new account's name and password (the password in memory only).
class RegisterScreen : public QWidget {
    Q_OBJECT
public:
    RegisterScreen(AuthNavigator* navigator, std::optional<QString> username = std::nullopt,
                   std::optional<QString> password = std::nullopt, QWidget* parent = nullptr);
    ~RegisterScreen() override;

    // The error text of the user-name rules for `text`, or an empty text when it is acceptable.
    static QString validateUsername(const QString& text);
    // The captcha id as the service gives it (text or number); none when it is no decimal integer.
    static std::optional<qint64> parseCaptchaId(const nlohmann::ordered_json* value);

    bool isRegistering() const { return m_flow->isRegistering(); }
    bool isCaptchaLoading() const { return m_flow->isCaptchaLoading(); }
    std::optional<qint64> captchaId() const { return m_flow->captchaId(); }
    QImage captchaImage() const { return m_flow->captchaImage(); }
    int gender() const { return m_gender; }
    AuthPageScaffold* scaffold() const { return m_scaffold; }

Q_SIGNALS:
    void captchaFinished();
    void registerFinished();

private:
    QCoro::Task<> registerAccount();
    void submit();
    bool validateForm();
    void updateState();
    void updateCaptchaBox();
    void showGenderError(const QString& text);
    void showToast(const QString& text);

    AuthNavigator* m_navigator;
    RegistrationFlow* m_flow = nullptr;
    AuthPageScaffold* m_scaffold = nullptr;
    AuthFormField* m_username = nullptr;
    AuthFormField* m_password = nullptr;
    AuthFormField* m_confirm = nullptr;
    AuthFormField* m_nickname = nullptr;
    AuthFormField* m_code = nullptr;
    QFrame* m_genderBox = nullptr;
    QLabel* m_genderError = nullptr;
    QRadioButton* m_male = nullptr;
    QRadioButton* m_female = nullptr;
    QPushButton* m_captchaBox = nullptr;
    ProgressRing* m_captchaRing = nullptr;
    QPushButton* m_registerButton = nullptr;
    QPushButton* m_backButton = nullptr;

    int m_gender = 1;
};
