#include "screens/register_screen.h"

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

#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kGenderBoxPaddingH = 14;
constexpr int kGenderBoxPaddingV = 10;

const QString kRegisterScreenTag = QStringLiteral("[Register]");

constexpr int kCaptchaWidth = 120;
constexpr int kCaptchaHeight = 58;

// The picture fitted inside the captcha box, corners rounded by 10.
QPixmap captchaPixmap(const QImage& image, const QSize& box, qreal ratio) {
    const QImage scaled =
        image.scaled((QSizeF(box) * ratio).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap out(scaled.size());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(out.rect()), 10 * ratio, 10 * ratio);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, scaled);
    painter.end();
    out.setDevicePixelRatio(ratio);
    return out;
}

// A gender tile: the whole tile takes the click, not only the dot and the text.
class GenderTile final : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

RegistrationFlow::Hooks flowHooks(AuthNavigator* navigator) {
    RegistrationFlow::Hooks hooks;
    if (navigator) {
        hooks.go = [navigator](const QString& location, const QVariantMap& extra) {
            navigator->go(location, extra);
        };
    }
    return hooks;
}

} // namespace

RegisterScreen::RegisterScreen(AuthNavigator* navigator, std::optional<QString> username,
                               std::optional<QString> password, QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator)
    , m_flow(new RegistrationFlow(flowHooks(navigator), this)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("registerScreen"));

    auto* appBar = new QWidget;
    auto* barLayout = new QHBoxLayout(appBar);
    barLayout->setContentsMargins(tokens.spacingMedium, tokens.spacingMedium, tokens.spacingLarge,
                                  tokens.spacingMedium);
    m_backButton = new QPushButton;
    m_backButton->setObjectName(QStringLiteral("backButton"));
    m_backButton->setIconSize(QSize(22, 22));
    m_backButton->setFlat(true);
    auto* barTitle = new QLabel(AuthTexts::registerTitle());
    barTitle->setTextFormat(Qt::PlainText);
    QFont barFont = barTitle->font();
    barFont.setPointSizeF(barFont.pointSizeF() * 1.25);
    barFont.setWeight(QFont::Medium);
    barTitle->setFont(barFont);
    barLayout->addWidget(m_backButton);
    barLayout->addWidget(barTitle);
    barLayout->addStretch(1);

    auto* form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(tokens.spacingLarge);
    formLayout->addWidget(new AuthPageHeader(AuthTexts::registerHeaderTitle(), QString(), false));

    m_username = new AuthFormField(AuthTexts::usernameLabel(), AuthIcon::person);
    m_username->edit()->setObjectName(QStringLiteral("usernameField"));
    m_username->setValidator(&RegisterScreen::validateUsername);
    m_password = new AuthFormField(AuthTexts::passwordLabel(), AuthIcon::lock);
    m_password->edit()->setObjectName(QStringLiteral("passwordField"));
    m_password->makePasswordField();
    m_password->setValidator([](const QString& text) {
        return text.trimmed().isEmpty() ? AuthTexts::enterPassword() : QString();
    });
    m_confirm = new AuthFormField(AuthTexts::confirmPasswordLabel(), AuthIcon::lock);
    m_confirm->edit()->setObjectName(QStringLiteral("confirmField"));
    m_confirm->makePasswordField();
    m_confirm->setValidator([this](const QString& text) {
        if (text.trimmed().isEmpty()) {
            return AuthTexts::enterPasswordAgain();
        }
        return text != m_password->text() ? AuthTexts::passwordsDoNotMatch() : QString();
    });
    m_nickname = new AuthFormField(AuthTexts::nicknameLabel(), AuthIcon::badge);
    m_nickname->edit()->setObjectName(QStringLiteral("nicknameField"));
    for (AuthFormField* field : {m_username, m_password, m_confirm, m_nickname}) {
        formLayout->addWidget(field);
    }

    // Gender: a box with the label and two tiles.
    m_genderBox = new QFrame;
    m_genderBox->setObjectName(QStringLiteral("genderBox"));
    auto* genderLayout = new QVBoxLayout(m_genderBox);
    genderLayout->setContentsMargins(kGenderBoxPaddingH, kGenderBoxPaddingV, kGenderBoxPaddingH,
                                     kGenderBoxPaddingV);
    auto* genderLabel = new QLabel(AuthTexts::genderLabel());
    genderLabel->setTextFormat(Qt::PlainText);
    genderLayout->addWidget(genderLabel);
    auto* tiles = new QHBoxLayout;
    m_male = new GenderTile(AuthTexts::genderMale());
    m_male->setObjectName(QStringLiteral("genderMale"));
    m_female = new GenderTile(AuthTexts::genderFemale());
    m_female->setObjectName(QStringLiteral("genderFemale"));
    auto* genders = new QButtonGroup(this);
    genders->addButton(m_male, 1);
    genders->addButton(m_female, 2);
    m_male->setChecked(true);
    tiles->addWidget(m_male, 1);
    tiles->addWidget(m_female, 1);
    genderLayout->addLayout(tiles);
    m_genderError = new QLabel;
    m_genderError->setTextFormat(Qt::PlainText);
    QFont errorFont = m_genderError->font();
    errorFont.setPixelSize(12);
    m_genderError->setFont(errorFont);
    m_genderError->hide();
    genderLayout->addWidget(m_genderError);
    formLayout->addWidget(m_genderBox);
    showGenderError(QString());
    connect(genders, &QButtonGroup::idClicked, this, [this](int id) {
        if (!m_flow->isRegistering()) {
            m_gender = id;
        }
    });

    // The code field and the captcha box.
    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(tokens.spacingMediumLarge);
    m_code = new AuthFormField(AuthTexts::captchaLabel(), AuthIcon::verified);
    m_code->edit()->setObjectName(QStringLiteral("codeField"));
    m_code->setValidator(
        [](const QString& text) { return text.trimmed().isEmpty() ? AuthTexts::enterCaptcha() : QString(); });
    m_captchaBox = new QPushButton;
    m_captchaBox->setObjectName(QStringLiteral("captchaBox"));
    m_captchaBox->setFixedSize(kCaptchaWidth, kCaptchaHeight);
    m_captchaBox->setIconSize(QSize(kCaptchaWidth - 8, kCaptchaHeight - 8));
    auto* ringLayout = new QHBoxLayout(m_captchaBox);
    m_captchaRing = new ProgressRing(20, 2);
    m_captchaRing->hide();
    ringLayout->addWidget(m_captchaRing, 0, Qt::AlignCenter);
    codeRow->addWidget(m_code, 1, Qt::AlignTop);
    codeRow->addWidget(m_captchaBox, 0, Qt::AlignTop);
    formLayout->addLayout(codeRow);
    formLayout->addSpacing(8);

    m_registerButton = new QPushButton(AuthTexts::registerButton());
    m_registerButton->setObjectName(QStringLiteral("registerButton"));
    m_registerButton->setFixedHeight(52);
    authPrimaryButtonStyle(m_registerButton);
    formLayout->addWidget(m_registerButton);
    auto* backToLogin = new QPushButton(AuthTexts::backToLogin());
    backToLogin->setObjectName(QStringLiteral("backToLoginButton"));
    backToLogin->setFixedHeight(48);
    authSecondaryButtonStyle(backToLogin);
    formLayout->addWidget(backToLogin);

    m_scaffold = new AuthPageScaffold(form, AuthPageScaffold::Layout{0.06, 24, 56});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar);
    layout->addWidget(m_scaffold, 1);

    // The symbols and the boxes' colours are baked in; they follow the theme.
    const auto paint = [this] {
        const QPalette pal = QApplication::palette();
        m_backButton->setIcon(authIcon(AuthIcon::back, pal.color(QPalette::WindowText), 22));
        m_registerButton->setIcon(authIcon(AuthIcon::personCheck, pal.color(QPalette::HighlightedText)));
        m_captchaBox->setStyleSheet(
            QStringLiteral(
                "QPushButton#captchaBox { background: %1; border: 1px solid %2; border-radius: 14px; }")
                .arg(pal.color(QPalette::Base).name(), pal.color(QPalette::Mid).name()));
        showGenderError(m_genderError->text());
    };
    paint();
    ThemeFollower::follow(this, QStringLiteral("registerScreen"), paint);

    // Enter walks the fields in order; in the code field it registers.
    const auto next = [this](AuthFormField* from, AuthFormField* to) {
        connect(from->edit(), &QLineEdit::returnPressed, this,
                [to] { to->edit()->setFocus(Qt::TabFocusReason); });
    };
    next(m_username, m_password);
    next(m_password, m_confirm);
    next(m_confirm, m_nickname);
    next(m_nickname, m_code);
    connect(m_code->edit(), &QLineEdit::returnPressed, this, [this] {
        if (!m_flow->isRegistering()) {
            submit();
        }
    });
    connect(m_registerButton, &QPushButton::clicked, this, &RegisterScreen::submit);
    const auto pop = [this] {
        if (m_navigator) {
            m_navigator->pop();
        }
    };
    connect(m_backButton, &QPushButton::clicked, this, pop);
    connect(backToLogin, &QPushButton::clicked, this, pop);
    connect(m_captchaBox, &QPushButton::clicked, this, [this] {
        if (!m_flow->isCaptchaLoading() && !m_flow->isRegistering()) {
            spawnDetached(this, m_flow->fetchCaptcha(), kRegisterScreenTag);
        }
    });

    if (username) {
        m_username->edit()->setText(*username);
    }
    if (password) {
        m_password->edit()->setText(*password);
    }
    connect(m_flow, &RegistrationFlow::stateChanged, this, &RegisterScreen::updateState);
    connect(m_flow, &RegistrationFlow::failed, this, &RegisterScreen::showToast);
    connect(m_flow, &RegistrationFlow::captchaFinished, this, &RegisterScreen::captchaFinished);
    connect(m_flow, &RegistrationFlow::registerFinished, this, &RegisterScreen::registerFinished);
    updateCaptchaBox();
    spawnDetached(this, m_flow->fetchCaptcha(), kRegisterScreenTag);
}

RegisterScreen::~RegisterScreen() = default;

QString RegisterScreen::validateUsername(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9_]{3,30}$"));
    const QString name = text.trimmed();
    if (name.isEmpty()) {
        return AuthTexts::enterUsername();
    }
    if (name.size() < 3) {
        return AuthTexts::usernameTooShort();
    }
    const QString lower = name.toLower();
    if (lower == u"null" || lower == u"undefined" || lower == u"nan") {
        return AuthTexts::enterUsername();
    }
    if (!pattern.match(name).hasMatch()) {
        return AuthTexts::usernameTooShort();
    }
    return {};
}

std::optional<qint64> RegisterScreen::parseCaptchaId(const nlohmann::ordered_json* value) {
    return RegistrationFlow::parseCaptchaId(value);
}

void RegisterScreen::submit() {
    if (m_flow->isRegistering()) {
        return;
    }
    spawnDetached(this, registerAccount(), kRegisterScreenTag);
}

bool RegisterScreen::validateForm() {
    bool valid = true;
    for (AuthFormField* field : {m_username, m_password, m_confirm, m_nickname, m_code}) {
        valid = field->validate() && valid;
    }
    const QString genderError = (m_gender == 1 || m_gender == 2) ? QString() : AuthTexts::selectGender();
    showGenderError(genderError);
    return valid && genderError.isEmpty();
}

QCoro::Task<> RegisterScreen::registerAccount() {
    if (m_flow->isRegistering() || !validateForm()) {
        co_return;
    }
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
        focused->clearFocus();
    }
    RegistrationFlow::Form form{m_username->text(), m_password->text(), m_nickname->text(), m_gender,
                                m_code->text()};
    PageWait<> run = whilePageLives(this, m_flow->submit(std::move(form)));
    co_await std::move(run);
}

void RegisterScreen::updateState() {
    const bool registering = m_flow->isRegistering();
    m_registerButton->setEnabled(!registering);
    m_male->setEnabled(!registering);
    m_female->setEnabled(!registering);
    updateCaptchaBox();
}

void RegisterScreen::updateCaptchaBox() {
    const bool loading = m_flow->isCaptchaLoading();
    const QImage picture = m_flow->captchaImage();
    m_captchaBox->setEnabled(!loading && !m_flow->isRegistering());
    m_captchaRing->setVisible(loading);
    if (loading) {
        m_captchaBox->setIcon(QIcon());
        m_captchaBox->setText(QString());
    } else if (picture.isNull()) {
        m_captchaBox->setIcon(QIcon());
        m_captchaBox->setText(AuthTexts::tapToRefresh());
    } else {
        m_captchaBox->setText(QString());
        m_captchaBox->setIcon(QIcon(captchaPixmap(picture, m_captchaBox->iconSize(), devicePixelRatioF())));
    }
}

void RegisterScreen::showGenderError(const QString& text) {
    const QPalette pal = QApplication::palette();
    const QString border = text.isEmpty() ? pal.color(QPalette::Mid).name() : authErrorColor().name();
    m_genderBox->setStyleSheet(
        QStringLiteral("QFrame#genderBox { background: %1; border: 1px solid %2; border-radius: 14px; }")
            .arg(pal.color(QPalette::Base).name(), border));
    QPalette errorPalette = m_genderError->palette();
    errorPalette.setColor(QPalette::WindowText, authErrorColor());
    m_genderError->setPalette(errorPalette);
    m_genderError->setText(text);
    m_genderError->setVisible(!text.isEmpty());
}

void RegisterScreen::showToast(const QString& text) {
    m_scaffold->showToast(text);
}
