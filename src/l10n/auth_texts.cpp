/*
 * Supplies the sign-in and registration wording in Chinese or English. Each text method hands both
 * versions to pick, which asks the current AppLocalizations set for the language at that moment.
 * Nothing is cached, so a page that is already showing must fetch its texts again after a language
 * change.
 */
#include "l10n/auth_texts.h"

#include "l10n/app_localizations.h"

// Both arguments must be null-terminated, since fromUtf16 is given no length and reads up to the
// terminator. The chosen text is copied into the returned QString; the other is ignored.
QString AuthTexts::pick(const char16_t* chinese, const char16_t* english) {
    return QString::fromUtf16(AppLocalizations::current().isChinese() ? chinese : english);
}

QString AuthTexts::appTitle() {
    return pick(u"岚汀", u"Pelora");
}

QString AuthTexts::settingsTooltip() {
    return pick(u"设置", u"Settings");
}

// The product name is written out here as well as in appTitle, so a rename has to change both.
QString AuthTexts::loginHeaderTitle() {
    return pick(u"岚汀 · 自在沟通", u"Pelora · Connect Freely");
}

QString AuthTexts::usernameLabel() {
    return pick(u"用户名", u"Username");
}

QString AuthTexts::passwordLabel() {
    return pick(u"密码", u"Password");
}

QString AuthTexts::enterUsername() {
    return pick(u"请输入用户名", u"Please enter username");
}

QString AuthTexts::enterPassword() {
    return pick(u"请输入密码", u"Please enter password");
}

QString AuthTexts::rememberPassword() {
    return pick(u"记住密码", u"Remember password");
}

QString AuthTexts::termsPrefix() {
    return pick(u"您已阅读并同意我们的 ", u"I have read and agree to our ");
}

QString AuthTexts::termsUserAgreement() {
    return pick(u"服务协议", u"User Agreement");
}

// The same in both languages, with the spaces on either side included.
QString AuthTexts::termsJoin() {
    return pick(u" & ", u" & ");
}

QString AuthTexts::termsPrivacyPolicy() {
    return pick(u"隐私条款", u"Privacy Policy");
}

QString AuthTexts::termsSuffix() {
    return pick(u"。", u".");
}

QString AuthTexts::loginButton() {
    return pick(u"登录", u"Login");
}

QString AuthTexts::registerButton() {
    return pick(u"注册", u"Register");
}

// Names both documents in full, so keep it in step with termsUserAgreement and termsPrivacyPolicy.
QString AuthTexts::agreeTermsFirst() {
    return pick(u"请先阅读并同意服务协议和隐私条款",
                u"Please read and agree to the User Agreement and Privacy Policy first");
}

QString AuthTexts::serverError() {
    return pick(u"服务器异常，请稍后再试", u"Server error, please try again later");
}

QString AuthTexts::registerTitle() {
    return pick(u"注册", u"Register");
}

QString AuthTexts::registerHeaderTitle() {
    return pick(u"创建新账户", u"Create New Account");
}

// The minimum of 3 is only wording here; the length check itself must use the same number.
QString AuthTexts::usernameTooShort() {
    return pick(u"用户名至少需要3个字符", u"Username must be at least 3 characters");
}

QString AuthTexts::confirmPasswordLabel() {
    return pick(u"确认密码", u"Confirm Password");
}

QString AuthTexts::enterPasswordAgain() {
    return pick(u"请再次输入密码", u"Please enter password again");
}

QString AuthTexts::passwordsDoNotMatch() {
    return pick(u"两次输入的密码不一致", u"Passwords do not match");
}

QString AuthTexts::nicknameLabel() {
    return pick(u"昵称（可选）", u"Nickname (optional)");
}

QString AuthTexts::genderLabel() {
    return pick(u"性别", u"Gender");
}

QString AuthTexts::genderMale() {
    return pick(u"男", u"Male");
}

QString AuthTexts::genderFemale() {
    return pick(u"女", u"Female");
}

QString AuthTexts::selectGender() {
    return pick(u"请选择性别", u"Please select gender");
}

// The digit count is part of the label, so it has to change if the code's length does.
QString AuthTexts::captchaLabel() {
    return pick(u"验证码(4位数字)", u"Verification Code(4 digits)");
}

QString AuthTexts::enterCaptcha() {
    return pick(u"请输入验证码", u"Please enter verification code");
}

QString AuthTexts::tapToRefresh() {
    return pick(u"点击刷新", u"Tap to refresh");
}

QString AuthTexts::captchaNotLoaded() {
    return pick(u"验证码未加载，请重试", u"Captcha not loaded, please try again");
}

QString AuthTexts::registrationFailed() {
    return pick(u"注册失败", u"Registration failed");
}

QString AuthTexts::backToLogin() {
    return pick(u"已有账户？返回登录", u"Already have an account? Back to login");
}
