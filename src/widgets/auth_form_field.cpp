#include "widgets/auth_form_field.h"

#include "widgets/auth_page_scaffold.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

AuthFormField::AuthFormField(const QString& label, AuthIcon leading, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
    , m_leading(leading)
    , m_edit(new QLineEdit)
    , m_error(new QLabel) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_edit);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setObjectName(QStringLiteral("fieldError"));
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, authErrorColor());
    m_error->setPalette(errorPalette);
    m_error->setContentsMargins(14, 0, 0, 0);
    m_error->hide();
    layout->addWidget(m_error);
    authInputDecoration(m_edit, m_label, m_leading);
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
    const QColor color = m_edit->palette().color(QPalette::PlaceholderText);
    // An open eye while the text is hidden, a crossed-out eye while it shows.
    QAction* toggle = m_edit->addAction(authIcon(AuthIcon::eye, color), QLineEdit::TrailingPosition);
    toggle->setObjectName(QStringLiteral("obscureToggle"));
    connect(toggle, &QAction::triggered, this, [this, toggle, color] {
        const bool hide = m_edit->echoMode() != QLineEdit::Password;
        m_edit->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
        toggle->setIcon(authIcon(hide ? AuthIcon::eye : AuthIcon::eyeOff, color));
    });
}

bool AuthFormField::isObscured() const {
    return m_edit->echoMode() == QLineEdit::Password;
}

bool AuthFormField::validate() {
    const QString error = m_validator ? m_validator(m_edit->text()) : QString();
    showError(error);
    return error.isEmpty();
}

QString AuthFormField::errorText() const {
    return m_error->isHidden() ? QString() : m_error->text();
}

void AuthFormField::setNote(const QString& text) {
    if (!m_note) {
        m_note = new QLabel(this);
        m_note->setObjectName(QStringLiteral("fieldNote"));
        m_note->setTextFormat(Qt::PlainText);
        m_note->setContentsMargins(14, 0, 0, 0);
        QPalette muted = m_note->palette();
        muted.setColor(QPalette::WindowText, m_edit->palette().color(QPalette::PlaceholderText));
        m_note->setPalette(muted);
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
