/*
 * Builds the password form and carries a change from the keystrokes to the stored sign-in draft.
 * Every edit of a field sets that field's error text through validatePwd or confirmationError;
 * submit() trims the three texts, checks them again and sends them only when all pass. After a
 * success it may also rewrite the stored draft, then closes the page through m_hooks. m_submitting
 * keeps a second request from starting, and a QPointer tells submit() after each wait whether the
 * page still exists.
 */
#include "screens/me/password_change_screen.h"

#include "l10n/profile_texts.h"
#include "session/storage_provider.h"
#include "state/profile_actions.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"
#include "widgets/account/account_page_bar.h"
#include "widgets/auth_form_field.h"
#include "widgets/auth_page_header.h"
#include "widgets/auth_page_scaffold.h"
#include "widgets/progress_ring.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

const QString kPasswordChangeScreenTag = QStringLiteral("PasswordChange");

AuthFormField* passwordField(const QString& hint, const QString& note, const char* name) {
    auto* field = new AuthFormField(hint, AuthIcon::lock);
    field->edit()->setObjectName(QLatin1String(name));
    field->makePasswordField();
    // The edit cuts longer input, pasted text included, to 16 units, so the upper bound in
    // validatePwd matters only for callers that bring their own text.
    field->edit()->setMaxLength(PasswordChangeScreen::maxLength);
    field->setNote(note);
    return field;
}

} // namespace

PasswordChangeScreen::PasswordChangeScreen(AccountPageHooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("PasswordChangeScreen"));
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        new AuthPageHeader(ProfileTexts::changePasswordTitle(), ProfileTexts::passwordRule(), false));
    m_old = passwordField(ProfileTexts::oldPassword(), ProfileTexts::passwordRule(), "oldPasswordField");
    column->addWidget(m_old);
    column->addSpacing(16);
    m_new = passwordField(ProfileTexts::newPassword(), ProfileTexts::passwordRule(), "newPasswordField");
    column->addWidget(m_new);
    column->addSpacing(16);
    m_confirm = passwordField(ProfileTexts::confirmNewPassword(), ProfileTexts::confirmNote(), "confirmPasswordField");
    column->addWidget(m_confirm);
    column->addSpacing(24);
    m_submit = new QPushButton(ProfileTexts::submit());
    m_submit->setObjectName(QStringLiteral("passwordSubmit"));
    m_submit->setFixedHeight(52);
    authPrimaryButtonStyle(m_submit);
    // The ring lies in a layout on the button itself. setSubmitting() blanks the caption while the
    // ring shows, so the two never overlap, and the fixed height keeps the button from shrinking
    // without its text.
    auto* ringLayout = new QHBoxLayout(m_submit);
    ringLayout->setContentsMargins(0, 0, 0, 0);
    m_ring = new ProgressRing(20, 2);
    m_ring->setColor(Qt::white);
    m_ring->hide();
    ringLayout->addWidget(m_ring, 0, Qt::AlignCenter);
    column->addWidget(m_submit);

    connect(m_old->edit(), &QLineEdit::textChanged, this, &PasswordChangeScreen::onOldChanged);
    connect(m_new->edit(), &QLineEdit::textChanged, this, &PasswordChangeScreen::onNewChanged);
    connect(m_confirm->edit(), &QLineEdit::textChanged, this, &PasswordChangeScreen::onConfirmChanged);
    connect(m_old->edit(), &QLineEdit::returnPressed, this, [this] { m_new->edit()->setFocus(); });
    connect(m_new->edit(), &QLineEdit::returnPressed, this, [this] { m_confirm->edit()->setFocus(); });
    // Return in the last field and a click on the button share this start. A QCoro task runs as
    // soon as it is called, up to its first wait, so m_submitting is already set when a second
    // click arrives.
    const auto start = [this] {
        if (!m_submitting) {
            spawnDetached(this, submit(), kPasswordChangeScreenTag);
        }
    };
    connect(m_confirm->edit(), &QLineEdit::returnPressed, this, start);
    connect(m_submit, &QPushButton::clicked, this, start);

    m_scaffold = new AuthPageScaffold(form, AuthPageScaffold::Layout{0.06, 24, 56});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Leaving by the bar closes with an empty QVariant, while a successful change closes with
    // true, so the opener can tell them apart.
    layout->addWidget(new AccountPageBar(ProfileTexts::changePasswordTitle(), [this] {
        if (m_hooks.close) {
            m_hooks.close(QVariant());
        }
    }));
    layout->addWidget(m_scaffold, 1);
}

PasswordChangeScreen::~PasswordChangeScreen() = default;

// The order of the checks picks the message: "" asks for a password, "ab!" fails on length before
// its "!" is looked at, and "abc!12" has a valid length and fails on characters.
QString PasswordChangeScreen::validatePwd(const QString& value) {
    static const QRegularExpression rule(QStringLiteral("^[a-zA-Z0-9]+$"));
    if (value.isEmpty()) {
        return ProfileTexts::enterPassword();
    }
    if (value.size() < 6 || value.size() > 16) {
        return ProfileTexts::passwordLength();
    }
    if (!rule.match(value).hasMatch()) {
        return ProfileTexts::passwordCharacters();
    }
    return QString();
}

// The confirmation's own rule comes first: "abc12" against "abc123" reports the length, not the
// difference. Only a valid confirmation is compared.
QString PasswordChangeScreen::confirmationError(const QString& confirmation, const QString& newPassword) const {
    const QString own = validatePwd(confirmation);
    if (!own.isEmpty()) {
        return own;
    }
    return confirmation != newPassword ? ProfileTexts::passwordsDiffer() : QString();
}

void PasswordChangeScreen::onOldChanged(const QString& text) {
    m_old->setErrorText(validatePwd(text));
}

// A change here can make or break the match below, so the confirmation is judged again: with
// "abc123" confirmed, editing this field to "abc124" puts the mismatch text under the
// confirmation.
void PasswordChangeScreen::onNewChanged(const QString& text) {
    m_new->setErrorText(validatePwd(text));
    const QString confirmation = m_confirm->text().trimmed();
    // An empty confirmation keeps what it shows.
    if (!confirmation.isEmpty()) {
        m_confirm->setErrorText(confirmationError(confirmation, text));
    }
}

void PasswordChangeScreen::onConfirmChanged(const QString& text) {
    m_confirm->setErrorText(confirmationError(text, m_new->text().trimmed()));
}

// Only the button is locked; the three fields stay editable while a request runs.
void PasswordChangeScreen::setSubmitting(bool on) {
    m_submitting = on;
    m_submit->setEnabled(!on);
    m_submit->setText(on ? QString() : ProfileTexts::submit());
    m_ring->setVisible(on);
}

QCoro::Task<> PasswordChangeScreen::submit() {
    if (m_submitting) {
        co_return;
    }
    QPointer self(this);
    // The trimmed copies live in the coroutine, so the password put into the draft later is the
    // one that was sent, even if the user edits the field during the wait.
    const QString oldPassword = m_old->text().trimmed();
    const QString newPassword = m_new->text().trimmed();
    const QString confirmation = m_confirm->text().trimmed();
    const QString oldError = validatePwd(oldPassword);
    const QString newError = validatePwd(newPassword);
    const QString confirmError = confirmationError(confirmation, newPassword);
    // All three results are set together, so a field that passed gets an empty text in place of an
    // old error.
    if (!oldError.isEmpty() || !newError.isEmpty() || !confirmError.isEmpty()) {
        m_old->setErrorText(oldError);
        m_new->setErrorText(newError);
        m_confirm->setErrorText(confirmError);
        m_hooks.feedback(this, ProfileTexts::passwordFormInvalid());
        Q_EMIT submitSettled();
        co_return;
    }
    // Must come before the first wait, because the guard at the top relies on it.
    setSubmitting(true);
    try {
        PageWait<ApiResponse<nlohmann::ordered_json>> sending =
            whilePageLives(this, ProfileActions::updatePassword(oldPassword, newPassword, confirmation));
        const ApiResponse<nlohmann::ordered_json> response = co_await std::move(sending);
        if (!self) {
            co_return;
        }
        if (!response.success) {
            m_hooks.feedback(this, ProfileTexts::updateFailedPrefix() + response.message);
        } else {
            m_hooks.feedback(this, ProfileTexts::passwordUpdated());
            QString account;
            // The password has already changed at this point, so an unreadable stored user is only
            // logged: account stays empty and the draft step is skipped.
            try {
                const std::optional<PlayerinfoModel> user = StorageProvider::getPlayerInfo();
                account = user ? user->account : QString();
            } catch (const std::exception& e) {
                logDebug(kPasswordChangeScreenTag, QStringLiteral("stored user unreadable: %1").arg(QString::fromUtf8(e.what())));
            }
            if (!account.isEmpty()) {
                PageWait<std::optional<LoginDraft>> reading =
                    whilePageLives(this, StorageProvider::getLoginDraft());
                const std::optional<LoginDraft> draft = co_await std::move(reading);
                if (!self) {
                    co_return;
                }
                // A draft of another account, or one without a password, is left as it is.
                if (draft && draft->account == account && !draft->password.isEmpty()) {
                    // A password is kept only while "remember" is on, so the draft keeps its own flag.
                    PageWait<> saving =
                        whilePageLives(
                            this, StorageProvider::saveLoginDraft(account, newPassword, draft->remember));
                    co_await std::move(saving);
                    if (!self) {
                        co_return;
                    }
                }
            }
            // This branch returns by itself, so it repeats the two closing steps found at the end.
            // The close hook comes last because the page may not outlive it.
            setSubmitting(false);
            Q_EMIT submitSettled();
            m_hooks.close(QVariant(true));
            co_return;
        }
    } catch (const std::exception& e) {
        if (!self) {
            co_return;
        }
        m_hooks.feedback(this, ProfileTexts::networkErrorPrefix() + QString::fromUtf8(e.what()));
    }
    setSubmitting(false);
    Q_EMIT submitSettled();
}
