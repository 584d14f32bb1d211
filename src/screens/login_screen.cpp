/*
 * Builds the sign-in form and ties it to a LoginFlow, which holds the loading and cool-down state
 * and does the signing in. The fields start from a hand-over or from the stored draft, and only
 * after that do edits get written back to the draft. A submission passes the terms box, the
 * legal-notice check and the field validation before it reaches the flow. The flow answers through
 * signals, and updateControls derives the state of the controls from it and from the terms box.
 * Work that waits runs as detached coroutines bound to the page, which can be destroyed during a
 * wait.
 */
#include "screens/login_screen.h"

#include "l10n/auth_texts.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "widgets/auth_form_field.h"
#include "widgets/auth_navigator.h"
#include "widgets/auth_page_header.h"
#include "widgets/auth_page_scaffold.h"
#include "widgets/progress_ring.h"
#include "widgets/theme_follower.h"
#include "widgets/warm_notice_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kTermsGap = 6; // between the box and its text

const QString kLoginScreenTag = QStringLiteral("[Login]");
// A click on the terms text outside its links toggles the box, as a click on the box does.
class RowClickFilter : public QObject {
public:
    RowClickFilter(QObject* parent, std::function<void()> onClick)
        : QObject(parent)
        , m_onClick(std::move(onClick)) {}

protected:
    // The base call returns false, so the label still receives the release and can activate a link
    // under the pointer.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_onClick();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

namespace {

// Fills in the navigation only where the caller left it empty; without a navigator it stays empty.
// The lambda keeps the plain pointer, so the navigator has to outlive the flow.
LoginFlow::Hooks flowHooks(LoginFlow::Hooks hooks, AuthNavigator* navigator) {
    if (!hooks.go && navigator) {
        hooks.go = [navigator](const QString& location, const QVariantMap& extra) {
            navigator->go(location, extra);
        };
    }
    return hooks;
}

} // namespace

LoginScreen::LoginScreen(AuthNavigator* navigator, std::optional<QString> username,
                         std::optional<QString> password, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
    , m_ensureAgreed(std::move(hooks.ensureAgreed))
    , m_flow(new LoginFlow(flowHooks(std::move(hooks.flow), navigator), this)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("loginScreen"));

    // App bar: the title and the settings action (always enabled).
    auto* appBar = new QWidget;
    auto* barLayout = new QHBoxLayout(appBar);
    barLayout->setContentsMargins(tokens.spacingLarge, tokens.spacingMedium, tokens.spacingMedium,
                                  tokens.spacingMedium);
    auto* barTitle = new QLabel(AuthTexts::appTitle());
    barTitle->setTextFormat(Qt::PlainText);
    QFont barFont = barTitle->font();
    barFont.setPointSizeF(barFont.pointSizeF() * 1.25);
    barFont.setWeight(QFont::Medium);
    barTitle->setFont(barFont);
    auto* settings = new QToolButton;
    settings->setObjectName(QStringLiteral("settingsButton"));
    settings->setIconSize(QSize(22, 22));
    settings->setToolTip(AuthTexts::settingsTooltip());
    settings->setAutoRaise(true);
    connect(settings, &QToolButton::clicked, this, &LoginScreen::openSettings);
    barLayout->addWidget(barTitle);
    barLayout->addStretch(1);
    barLayout->addWidget(settings);

    // The form.
    auto* form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);
    formLayout->addWidget(new AuthPageHeader(AuthTexts::loginHeaderTitle(), QString(), true));

    m_username = new AuthFormField(AuthTexts::usernameLabel(), AuthIcon::person);
    m_username->edit()->setObjectName(QStringLiteral("usernameField"));
    // An empty string means valid. Trimming serves only the test: three blanks are refused, while
    // " bob " passes and is not changed here.
    m_username->setValidator([](const QString& text) {
        return text.trimmed().isEmpty() ? AuthTexts::enterUsername() : QString();
    });
    formLayout->addWidget(m_username);
    formLayout->addSpacing(16);

    m_password = new AuthFormField(AuthTexts::passwordLabel(), AuthIcon::lock);
    m_password->edit()->setObjectName(QStringLiteral("passwordField"));
    m_password->makePasswordField();
    m_password->setValidator([](const QString& text) {
        return text.trimmed().isEmpty() ? AuthTexts::enterPassword() : QString();
    });
    formLayout->addWidget(m_password);
    formLayout->addSpacing(12);

    m_rememberBox = new QCheckBox(AuthTexts::rememberPassword());
    m_rememberBox->setObjectName(QStringLiteral("rememberBox"));
    formLayout->addWidget(m_rememberBox);
    formLayout->addSpacing(6);

    // Terms row: the box, then our own text with its two links.
    auto* termsRow = new QWidget;
    auto* termsLayout = new QHBoxLayout(termsRow);
    termsLayout->setContentsMargins(0, 0, 0, 0);
    termsLayout->setSpacing(kTermsGap);
    m_termsBox = new QCheckBox;
    m_termsBox->setObjectName(QStringLiteral("termsBox"));
    // Ticked before its toggled signal is connected, in step with m_termsAgreed starting as true.
    // The slot calls updateControls, which needs buttons that do not exist yet at this point.
    m_termsBox->setChecked(true);
    m_termsText = new QLabel;
    m_termsText->setObjectName(QStringLiteral("termsText"));
    m_termsText->setTextFormat(Qt::RichText);
    m_termsText->setWordWrap(true);
    // Keeps links inside the application: a click emits linkActivated, which leads to openLegal,
    // instead of opening the address externally.
    m_termsText->setOpenExternalLinks(false);
    m_termsText->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(m_termsText, &QLabel::linkActivated, this, &LoginScreen::openLegal);
    // QLabel reports an empty target when the pointer leaves a link, so the member is empty
    // whenever the pointer is on plain text.
    connect(m_termsText, &QLabel::linkHovered, this,
            [this](const QString& target) { m_hoveredTermsLink = target; });
    // The filter sees releases over links too, so the hovered target tells them apart; otherwise
    // opening a link would also flip the box. The enabled check is needed because toggle() works
    // on a disabled box as well, and the box is disabled while a sign-in runs.
    m_termsText->installEventFilter(new RowClickFilter(m_termsText, [this] {
        if (m_hoveredTermsLink.isEmpty() && m_termsBox->isEnabled()) {
            m_termsBox->toggle();
        }
    }));
    termsLayout->addWidget(m_termsBox, 0, Qt::AlignTop);
    termsLayout->addWidget(m_termsText, 1);
    formLayout->addWidget(termsRow);
    formLayout->addSpacing(18);

    m_loginButton = new QPushButton(AuthTexts::loginButton());
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setFixedHeight(52);
    authPrimaryButtonStyle(m_loginButton);
    // While a sign-in runs the button only carries the ring: it keeps its fill so that it does not read as
    // refused. The styles are the button's own: a rule for the busy mark comes after the shared ones.
    m_loginButton->setStyleSheet(m_loginButton->styleSheet() +
                                 QStringLiteral("QPushButton[busy=\"true\"]:disabled { background: %1; }")
                                     .arg(m_loginButton->palette().color(QPalette::Highlight).name()));
    // A layout inside the button keeps the ring centred over it; updateControls shows the ring and
    // clears the caption while loading.
    auto* ringLayout = new QHBoxLayout(m_loginButton);
    ringLayout->setContentsMargins(0, 0, 0, 0);
    m_loginRing = new ProgressRing(20, 2);
    m_loginRing->setColor(Qt::white);
    m_loginRing->hide();
    ringLayout->addWidget(m_loginRing, 0, Qt::AlignCenter);
    formLayout->addWidget(m_loginButton);
    formLayout->addSpacing(12);

    m_registerButton = new QPushButton(AuthTexts::registerButton());
    m_registerButton->setObjectName(QStringLiteral("registerButton"));
    m_registerButton->setFixedHeight(48);
    authSecondaryButtonStyle(m_registerButton);
    formLayout->addWidget(m_registerButton);

    m_scaffold = new AuthPageScaffold(form, AuthPageScaffold::Layout{0.08, 32, 72});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar);
    layout->addWidget(m_scaffold, 1);

    connect(m_username->edit(), &QLineEdit::returnPressed, this,
            [this] { m_password->edit()->setFocus(Qt::TabFocusReason); });
    // Return follows the same rule as the button: with the terms unticked or the flow not ready,
    // the key does nothing.
    connect(m_password->edit(), &QLineEdit::returnPressed, this, [this] {
        if (!isLoginButtonDisabled()) {
            submitLogin();
        }
    });
    // The flow learns the new choice before the draft is saved, so the save already follows it.
    // While the stored draft is being restored the flow does not follow edits yet, and ticking the
    // box from code writes nothing back.
    connect(m_rememberBox, &QCheckBox::toggled, this, [this](bool on) {
        m_flow->setRememberPassword(on);
        if (m_flow->isFollowingEdits()) {
            persistLoginDraft();
        }
    });
    connect(m_termsBox, &QCheckBox::toggled, this, [this](bool on) {
        m_termsAgreed = on;
        updateControls();
    });
    // The settings symbol and the link colour are baked in; they follow the theme.
    const auto paint = [this, settings] {
        // Reads the palette on every run, since both the icon and the link colour are fixed once
        // they are made.
        const QPalette palette = QApplication::palette();
        settings->setIcon(authIcon(AuthIcon::settings, palette.color(QPalette::WindowText), 22));
        const QString primary = palette.color(QPalette::Highlight).name();
        const QString link = QStringLiteral(
            "<a href=\"%1\" style=\"color:%2; text-decoration:underline; font-weight:500;\">%3</a>");
        const auto escaped = [](const QString& text) { return text.toHtmlEscaped(); };
        // The texts are escaped because the label renders rich text. The three-argument arg()
        // replaces all places in one pass, so a "%1" inside a text would be left as it is.
        m_termsText->setText(escaped(AuthTexts::termsPrefix()) +
                             link.arg(QLatin1String(WarmNoticeDialog::userAgreementLocation), primary,
                                      escaped(AuthTexts::termsUserAgreement())) +
                             escaped(AuthTexts::termsJoin()) +
                             link.arg(QLatin1String(WarmNoticeDialog::privacyPolicyLocation), primary,
                                      escaped(AuthTexts::termsPrivacyPolicy())) +
                             escaped(AuthTexts::termsSuffix()));
    };
    // The terms text is set nowhere else, so without this first run the row would stay blank until
    // the theme changes.
    paint();
    ThemeFollower::follow(this, QStringLiteral("loginScreen"), paint);

    connect(m_loginButton, &QPushButton::clicked, this, &LoginScreen::submitLogin);
    connect(m_registerButton, &QPushButton::clicked, this, &LoginScreen::registerAccount);
    connect(m_flow, &LoginFlow::loadingChanged, this, &LoginScreen::updateControls);
    connect(m_flow, &LoginFlow::coolingDownChanged, this, &LoginScreen::updateControls);
    connect(m_flow, &LoginFlow::failed, this, &LoginScreen::showToast);
    connect(m_flow, &LoginFlow::finished, this, &LoginScreen::loginFinished);
    // Needs every control above to exist, and brings them in line with the flow before the page is
    // shown.
    updateControls();

    // Start: a hand-over wins over the stored draft, which is then not read.
    const bool handedOver = (username && !username->isEmpty()) || (password && !password->isEmpty());
    // Either value alone is enough: a name without a password counts as a hand-over, while two
    // empty strings count as none and the draft is read.
    if (handedOver) {
        if (username) {
            m_username->edit()->setText(*username);
        }
        if (password) {
            m_password->edit()->setText(*password);
        }
        // Comes after the fields are filled, so that filling them is not saved as an edit. On this
        // path started() is emitted inside the constructor, before a caller can connect to it;
        // isStarted() tells afterwards.
        attachDraftListeners();
    } else {
        spawnDetached(this, restoreLoginDraft(), kLoginScreenTag);
    }
}

LoginScreen::~LoginScreen() = default;

bool LoginScreen::isLoginButtonDisabled() const {
    return !m_flow->canSubmit() || !m_termsAgreed;
}

// Showing the page again after it was hidden does not repeat the notice check; only the first show
// event queues it.
void LoginScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_firstFrameSeen) {
        return;
    }
    m_firstFrameSeen = true;
    // After the first frame; the answer is not needed here, a sign-in asks again.
    QPointer<LoginScreen> self(this);
    // The queued call runs once control is back in the event loop, not inside the show event.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) {
                // The page is passed as a parameter, not captured: a coroutine copies its
                // parameters into its frame, while captures live in the lambda object, a temporary
                // that is gone before the coroutine resumes.
                spawnDetached(
                    self,
                    [](QPointer<LoginScreen> page) -> QCoro::Task<> {
                        if (page) {
                            // The page opens under the check: the form is covered until it is answered.
                            PageWait<bool> check = whilePageLives(page, page->ensureAgreed(true));
                            co_await std::move(check);
                        }
                    }(self),
                    kLoginScreenTag);
            }
        },
        Qt::QueuedConnection);
}

// An injected check replaces the dialog entirely and receives only the page; the covering flag
// reaches just the built-in one.
QCoro::Task<bool> LoginScreen::ensureAgreed(bool coverWhileChecking) {
    if (m_ensureAgreed) {
        return m_ensureAgreed(this);
    }
    return WarmNoticeDialog::ensureAgreed(this, m_navigator, coverWhileChecking);
}

void LoginScreen::setHandOver(const std::optional<QString>& username,
                              const std::optional<QString>& password) {
    if ((!username || username->isEmpty()) && (!password || password->isEmpty())) {
        return;
    }
    // An absent value keeps what the field shows, but a present empty one clears it. With "bob"
    // and no password the typed password stays; with "bob" and "" it is emptied.
    const QString name = username.value_or(m_username->text());
    const QString secret = password.value_or(m_password->text());
    // The same pair handed over again changes nothing and triggers no save.
    if (name == m_username->text() && secret == m_password->text()) {
        return;
    }
    // Once edits are followed, each setText also runs persistLoginDraft, the first time with the
    // new name beside the old password. The save below therefore comes last and carries the
    // complete pair.
    m_username->edit()->setText(name);
    m_password->edit()->setText(secret);
    // Decides the stored draft; the password only goes there while "remember" is on.
    m_flow->saveDraft(name, secret);
}

// Fills the form from the stored draft and only then starts following edits; the constructor runs
// it when nothing was handed over.
QCoro::Task<> LoginScreen::restoreLoginDraft() {
    QPointer<LoginScreen> self(this);
    PageWait<std::optional<LoginFlow::Draft>> read = whilePageLives(this, m_flow->readDraft());
    const std::optional<LoginFlow::Draft> draft = co_await std::move(read);
    // The page may have been destroyed during the read, so no member may be touched before this
    // check.
    if (!self) {
        co_return;
    }
    if (draft) {
        // An empty stored value never clears a field, so text typed during the read survives a
        // draft that lacks that part.
        if (!draft->account.isEmpty() && draft->account != m_username->text()) {
            m_username->edit()->setText(draft->account);
        }
        if (!draft->password.isEmpty() && draft->password != m_password->text()) {
            m_password->edit()->setText(draft->password);
        }
        // Has to precede attachDraftListeners: the toggled slot then passes the choice to the flow
        // without saving the draft it came from.
        m_rememberBox->setChecked(draft->remember);
    }
    // Reached without a draft too, so edits are followed and started() is emitted in both cases.
    attachDraftListeners();
}

// Meant to run once per page: a second call would connect the fields again and save twice for each
// edit. The constructor takes either the hand-over or the restore path, and each ends here once.
void LoginScreen::attachDraftListeners() {
    connect(m_username->edit(), &QLineEdit::textChanged, this, &LoginScreen::persistLoginDraft);
    connect(m_password->edit(), &QLineEdit::textChanged, this, &LoginScreen::persistLoginDraft);
    m_flow->followEdits();
    m_started = true;
    Q_EMIT started();
}

// Sends both fields whichever one changed, as the flow takes the draft as a pair.
void LoginScreen::persistLoginDraft() {
    m_flow->saveDraft(m_username->text(), m_password->text());
}

// The terms come first because they have a message to show; a flow that cannot take a submission
// is passed over silently.
void LoginScreen::submitLogin() {
    if (!m_termsAgreed) {
        showToast(AuthTexts::agreeTermsFirst());
        return;
    }
    if (!m_flow->canSubmit()) {
        return;
    }
    spawnDetached(this, submitLoginAsync(), kLoginScreenTag);
}

// Waits for the legal-notice check, tests everything again, validates and hands the texts to the
// flow. The outcome is not read here: it arrives through the flow's failed and finished signals.
QCoro::Task<> LoginScreen::submitLoginAsync() {
    QPointer<LoginScreen> self(this);
    PageWait<bool> check = whilePageLives(this, ensureAgreed());
    const bool agreed = co_await std::move(check);
    // The pointer is tested first because everything after it uses members of the page.
    if (!self || !agreed) {
        co_return;
    }
    // Another submission may have started while the notice check ran.
    if (!m_flow->canSubmit() || !m_termsAgreed) {
        co_return;
    }
    m_submittedOnce = true;
    // From the first attempt on, the fields validate as they are edited; until then an untouched
    // form shows no errors from this page.
    m_username->setLiveValidation(true);
    m_password->setLiveValidation(true);
    // Both results are taken before either is tested. Joining the calls with && would skip the
    // password when the name fails, and its error would show only on the next attempt.
    const bool nameValid = m_username->validate();
    const bool passwordValid = m_password->validate();
    if (!nameValid || !passwordValid) {
        co_return;
    }
    PageWait<> run = whilePageLives(this, m_flow->submit(m_username->text(), m_password->text()));
    co_await std::move(run);
}

void LoginScreen::registerAccount() {
    if (!m_navigator) {
        return;
    }
    // Text of blanks only becomes an invalid QVariant, while other text goes over untrimmed: "  "
    // arrives as no value, " bob" with its blank. Both keys are present in either case.
    const auto handed = [](const QString& text) {
        return text.trimmed().isEmpty() ? QVariant() : QVariant(text);
    };
    const QVariantMap extra{{QStringLiteral("username"), handed(m_username->text())},
                            {QStringLiteral("password"), handed(m_password->text())}};
    spawnDetached(this, m_navigator->push(QStringLiteral("/register"), extra), kLoginScreenTag);
}

void LoginScreen::openSettings() {
    if (m_navigator) {
        spawnDetached(this, m_navigator->push(QStringLiteral("/settings")), kLoginScreenTag);
    }
}

void LoginScreen::openLegal(const QString& location) {
    // Only the two targets that the terms text links to are opened. The links are built from the
    // same constants, so a new link there needs its location added here.
    if (m_navigator && (location == QLatin1String(WarmNoticeDialog::userAgreementLocation) ||
                        location == QLatin1String(WarmNoticeDialog::privacyPolicyLocation))) {
        spawnDetached(this, m_navigator->push(location), kLoginScreenTag);
    }
}

// Sets every control from the current state and keeps none of its own, so it can be called at any
// time and repeatedly. It runs on each change of loading, cool-down or the terms box.
void LoginScreen::updateControls() {
    const bool loading = m_flow->isLoading();
    // Read-only instead of disabled: the text cannot change during a sign-in but can still be
    // selected.
    m_username->edit()->setReadOnly(loading);
    m_password->edit()->setReadOnly(loading);
    m_rememberBox->setEnabled(!loading);
    m_termsBox->setEnabled(!loading);
    m_registerButton->setEnabled(!loading);
    m_loginButton->setEnabled(!isLoginButtonDisabled());
    // A style sheet rule that tests a property is not evaluated again when the property changes,
    // so the button is unpolished and polished by hand. On the first call the unset property reads
    // as false, which matches an idle flow, and the work is skipped.
    if (m_loginButton->property("busy").toBool() != loading) {
        m_loginButton->setProperty("busy", loading);
        m_loginButton->style()->unpolish(m_loginButton);
        m_loginButton->style()->polish(m_loginButton);
    }
    m_loginButton->setText(loading ? QString() : AuthTexts::loginButton());
    m_loginRing->setVisible(loading);
}

void LoginScreen::showToast(const QString& text) {
    m_scaffold->showToast(text);
}
