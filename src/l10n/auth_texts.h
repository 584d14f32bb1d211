/*
 * Offers the sign-in wording through static methods, so no object is needed and no language is
 * passed in. Each call returns its own QString, which keeps the language it was fetched in.
 */
#pragma once

#include <QString>

// The texts of the two sign-in pages in the active language (AppLocalizations::current()).
class AuthTexts {
public:
    static QString appTitle();
    static QString settingsTooltip();
    static QString loginHeaderTitle();
    static QString usernameLabel();
    static QString passwordLabel();
    static QString enterUsername();
    static QString enterPassword();
    static QString rememberPassword();
    // The terms line is split into pieces so that the two document names can be treated apart from
    // the plain words around them.
    static QString termsPrefix();
    static QString termsUserAgreement();
    static QString termsJoin();
    static QString termsPrivacyPolicy();
    static QString termsSuffix();
    static QString loginButton();
    static QString registerButton();
    static QString agreeTermsFirst();
    static QString serverError();
    static QString registerTitle();
    static QString registerHeaderTitle();
    static QString usernameTooShort();
    static QString confirmPasswordLabel();
    static QString enterPasswordAgain();
    static QString passwordsDoNotMatch();
    static QString nicknameLabel();
    static QString genderLabel();
    static QString genderMale();
    static QString genderFemale();
    static QString selectGender();
    static QString captchaLabel();
    static QString enterCaptcha();
    static QString tapToRefresh();
    static QString captchaNotLoaded();
    static QString registrationFailed();
    static QString backToLogin();

private:
    // Chinese comes first, then English. Swapped arguments would still compile, as both have the
    // same type.
    static QString pick(const char16_t* chinese, const char16_t* english);
};
