/*
 * Builds a text field with an error label beneath it and, on request, an eye button and a grey
 * note. Validator results and errors set from outside both end in showError(), which sets the
 * error, swaps the note in or out and restyles the outline, so the three stay in step. The error
 * label's hidden flag records whether there is an error, and errorText() and setNote() read it.
 */
#include "widgets/auth_form_field.h"

#include "theme/app_theme.h"
#include "widgets/auth_page_scaffold.h"
#include "widgets/theme_follower.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

constexpr int kMessageIndent = 14; // the error and the note line up with the field's text

AuthFormField::AuthFormField(const QString& label, AuthIcon leading, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
    , m_leading(leading)
    , m_edit(new QLineEdit)
    , m_error(new QLabel) {
    const ThemeTokens& tokens = AppTheme::current();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(tokens.spacingSmall);
    layout->addWidget(m_edit);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setObjectName(QStringLiteral("fieldError"));
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, authErrorColor());
    m_error->setPalette(errorPalette);
    m_error->setContentsMargins(kMessageIndent, 0, 0, 0);
    m_error->hide();
    layout->addWidget(m_error);
    authInputDecoration(m_edit, m_label, m_leading);
    // textEdited fires for typing but not for setText(), so filling the field from code does not
    // validate it.
    connect(m_edit, &QLineEdit::textEdited, this, [this] {
        if (m_live) {
            validate();
        }
    });
}

QString AuthFormField::text() const {
    return m_edit->text();
}

void AuthFormField::makePasswordField() {
    m_edit->setEchoMode(QLineEdit::Password);
    QAction* toggle = m_edit->addAction(QIcon(), QLineEdit::TrailingPosition);
    toggle->setObjectName(QStringLiteral("obscureToggle"));
    // An open eye while the text is hidden, a crossed-out eye while it shows.
    const auto paint = [this, toggle] {
        const QColor color = QApplication::palette().color(QPalette::PlaceholderText);
        toggle->setIcon(authIcon(isObscured() ? AuthIcon::eye : AuthIcon::eyeOff, color));
    };
    paint();
    connect(toggle, &QAction::triggered, this, [this, paint] {
        m_edit->setEchoMode(isObscured() ? QLineEdit::Normal : QLineEdit::Password);
        // Must follow the change of echo mode, since paint picks the eye from isObscured().
        paint();
    });
    ThemeFollower::follow(this, QStringLiteral("obscureToggle"), paint);
}

bool AuthFormField::isObscured() const {
    return m_edit->echoMode() == QLineEdit::Password;
}

bool AuthFormField::validate() {
    // A field without a validator counts as valid, and validating it also clears an error set
    // through setErrorText().
    const QString error = m_validator ? m_validator(m_edit->text()) : QString();
    showError(error);
    return error.isEmpty();
}

QString AuthFormField::errorText() const {
    // isHidden() reflects an explicit hide, so an error is reported even while the form itself is
    // not on screen.
    return m_error->isHidden() ? QString() : m_error->text();
}

void AuthFormField::setNote(const QString& text) {
    // The label is made on first use and joins the layout below the error; later calls change its
    // text and visibility.
    if (!m_note) {
        m_note = new QLabel(this);
        m_note->setObjectName(QStringLiteral("fieldNote"));
        m_note->setTextFormat(Qt::PlainText);
        m_note->setContentsMargins(kMessageIndent, 0, 0, 0);
        const auto paint = [this] {
            QPalette muted = m_note->palette();
            muted.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::PlaceholderText));
            m_note->setPalette(muted);
        };
        paint();
        ThemeFollower::follow(m_note, QStringLiteral("fieldNote"), paint);
        layout()->addWidget(m_note);
    }
    m_note->setText(text);
    m_note->setVisible(!text.isEmpty() && m_error->isHidden());
}

void AuthFormField::showError(const QString& text) {
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
    if (m_note) {
        m_note->setVisible(text.isEmpty() && !m_note->text().isEmpty());
    }
    authInputDecoration(m_edit, m_label, m_leading, !text.isEmpty());
}
