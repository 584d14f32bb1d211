#pragma once

#include "widgets/auth_icons.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

// One text field of a sign-in form with its validator: the error text shows under the field after
// validate(), and, once live validation is on, again after every edit.
class AuthFormField : public QWidget {
    Q_OBJECT
public:
    // Gives the error text for a value, or an empty text when it is valid.
    using Validator = std::function<QString(const QString& text)>;

    AuthFormField(const QString& label, AuthIcon leading, QWidget* parent = nullptr);

    QLineEdit* edit() const { return m_edit; }
    QString text() const;
    void setValidator(Validator validator) { m_validator = std::move(validator); }
    // Adds the eye button that shows or hides the text; the field starts hidden.
    void makePasswordField();
    bool isObscured() const;

    bool validate();
    void setLiveValidation(bool on) { m_live = on; }
    QString errorText() const;
    // Shows `text` as the error (an empty text clears it), whatever the validator says.
    void setErrorText(const QString& text) { showError(text); }
    // A grey note under the field, shown while there is no error.
    void setNote(const QString& text);

private:
    void showError(const QString& text);

    QString m_label;
    AuthIcon m_leading;
    QLineEdit* m_edit;
    QLabel* m_error;
    QLabel* m_note = nullptr;
    Validator m_validator;
    bool m_live = false;
};
