#include "screens/register_screen.h"

#include "l10n/auth_texts.h"
#include "services/flows/auth_error_text.h"
#include "utils/async/spawn_detached.h"
#include "utils/bounded_image_decoder.h"
#include "utils/device_identity.h"
#include "utils/error_text.h"
#include "utils/http_util.h"
#include "utils/log.h"
#include "utils/storage_provider.h"
#include "widgets/auth_form_field.h"
#include "widgets/auth_navigator.h"
#include "widgets/auth_page_header.h"
#include "widgets/auth_page_scaffold.h"
#include "widgets/progress_ring.h"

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

const QString kTag = QStringLiteral("[Register]");
using Json = nlohmann::ordered_json;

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

// The registration answer as a yes or no: a boolean as it is, a text as true when it reads "true".
bool resultIsTrue(const std::optional<Json>& result) {
    if (!result) {
        return false;
    }
    if (result->is_boolean()) {
        return result->get<bool>();
    }
    if (result->is_string()) {
        return QString::fromStdString(result->get<std::string>()).compare(u"true", Qt::CaseInsensitive) == 0;
    }
    return false;
}

} // namespace

RegisterScreen::RegisterScreen(AuthNavigator* navigator, std::optional<QString> username,
                               std::optional<QString> password, QWidget* parent)
    : QWidget(parent)
    , m_navigator(navigator) {
    setObjectName(QStringLiteral("registerScreen"));
    const QPalette pal = palette();
    const QColor iconColor = pal.color(QPalette::WindowText);

    auto* appBar = new QWidget;
    auto* barLayout = new QHBoxLayout(appBar);
    barLayout->setContentsMargins(8, 8, 16, 8);
    m_backButton = new QPushButton;
    m_backButton->setObjectName(QStringLiteral("backButton"));
    m_backButton->setIcon(authIcon(AuthIcon::back, iconColor, 22));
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
    formLayout->setSpacing(16);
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
    genderLayout->setContentsMargins(14, 10, 14, 10);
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
        if (!m_registering) {
            m_gender = id;
        }
    });

    // The code field and the captcha box.
    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(12);
    m_code = new AuthFormField(AuthTexts::captchaLabel(), AuthIcon::verified);
    m_code->edit()->setObjectName(QStringLiteral("codeField"));
    m_code->setValidator(
        [](const QString& text) { return text.trimmed().isEmpty() ? AuthTexts::enterCaptcha() : QString(); });
    m_captchaBox = new QPushButton;
    m_captchaBox->setObjectName(QStringLiteral("captchaBox"));
    m_captchaBox->setFixedSize(kCaptchaWidth, kCaptchaHeight);
    m_captchaBox->setIconSize(QSize(kCaptchaWidth - 8, kCaptchaHeight - 8));
    m_captchaBox->setStyleSheet(
        QStringLiteral(
            "QPushButton#captchaBox { background: %1; border: 1px solid %2; border-radius: 14px; }")
            .arg(pal.color(QPalette::Base).name(), pal.color(QPalette::Mid).name()));
    auto* ringLayout = new QHBoxLayout(m_captchaBox);
    m_captchaRing = new ProgressRing(20, 2);
    m_captchaRing->hide();
    ringLayout->addWidget(m_captchaRing, 0, Qt::AlignCenter);
    codeRow->addWidget(m_code, 1, Qt::AlignTop);
    codeRow->addWidget(m_captchaBox, 0, Qt::AlignTop);
    formLayout->addLayout(codeRow);
    formLayout->addSpacing(8);

    m_registerButton = new QPushButton(authIcon(AuthIcon::personCheck, pal.color(QPalette::HighlightedText)),
                                       AuthTexts::registerButton());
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
        if (!m_registering) {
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
        if (!m_captchaLoading && !m_registering) {
            spawnDetached(this, fetchCaptcha(), kTag);
        }
    });

    if (username) {
        m_username->edit()->setText(*username);
    }
    if (password) {
        m_password->edit()->setText(*password);
    }
    updateCaptchaBox();
    spawnDetached(this, fetchCaptcha(), kTag);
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

std::optional<qint64> RegisterScreen::parseCaptchaId(const Json* value) {
    if (!value) {
        return std::nullopt;
    }
    QString text;
    if (value->is_string()) {
        text = QString::fromStdString(value->get<std::string>());
    } else if (value->is_number_integer()) {
        text = QString::number(value->get<qint64>());
    } else {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 id = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

QCoro::Task<> RegisterScreen::fetchCaptcha() {
    if (m_captchaLoading) {
        co_return;
    }
    QPointer<RegisterScreen> self(this);
    m_captchaLoading = true;
    updateCaptchaBox();
    std::optional<qint64> id;
    QImage picture;
    QString message;
    try {
        QCoro::Task<ApiResponse<Json>> request =
            HttpUtil::get(QStringLiteral("/login/captcha"), &HttpUtil::keepJson, false);
        const ApiResponse<Json> response = co_await std::move(request);
        if (!response.success || !response.result) {
            message = resolveApiErrorMessage(response.code, response.message);
        } else if (response.result->is_object()) {
            const Json& map = *response.result;
            id = parseCaptchaId(map.contains("id") ? &map["id"] : nullptr);
            QString img = map.contains("img") && map["img"].is_string()
                              ? QString::fromStdString(map["img"].get<std::string>())
                              : QString();
            if (const qsizetype comma = img.lastIndexOf(u','); comma >= 0) {
                img = img.mid(comma + 1);
            }
            if (!img.trimmed().isEmpty()) {
                const auto bytes = QByteArray::fromBase64Encoding(img.trimmed().toLatin1(),
                                                                  QByteArray::AbortOnBase64DecodingErrors);
                if (!bytes) {
                    throw std::runtime_error("the captcha picture is not Base64");
                }
                picture = BoundedImageDecoder::decode(*bytes, kTag);
                if (picture.isNull()) {
                    throw std::runtime_error("the captcha picture cannot be decoded");
                }
            }
        } else {
            throw std::runtime_error("the captcha answer is not a map");
        }
    } catch (...) {
        logDebug(kTag, QStringLiteral("captcha failed: ") + errorText(std::current_exception()));
        id.reset();
        picture = QImage();
        message = AuthTexts::serverError();
    }
    if (!self) {
        co_return;
    }
    m_captchaId = id;
    m_captchaImage = picture;
    if (!message.isEmpty()) {
        showToast(message);
    }
    m_captchaLoading = false;
    updateCaptchaBox();
    Q_EMIT captchaFinished();
}

void RegisterScreen::submit() {
    if (m_registering) {
        return;
    }
    spawnDetached(this, registerAccount(), kTag);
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
    if (m_registering || !validateForm()) {
        co_return;
    }
    QPointer<RegisterScreen> self(this);
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
        focused->clearFocus();
    }
    if (!m_captchaId) {
        QCoro::Task<> fetch = fetchCaptcha();
        co_await std::move(fetch);
        if (!self) {
            co_return;
        }
        if (!m_captchaId) {
            showToast(AuthTexts::captchaNotLoaded());
            co_return;
        }
    }
    // The page may have started one while the captcha loaded.
    if (m_registering) {
        co_return;
    }
    setRegistering(true);
    const QString account = m_username->text().trimmed();
    const QString password = m_password->text();
    AuthNavigator* const navigator = m_navigator;
    bool failed = false;
    try {
        const Json body{{"account", account.toStdString()},
                        {"password", password.toStdString()},
                        {"nickName", m_nickname->text().trimmed().toStdString()},
                        {"gender", m_gender},
                        {"codeId", *m_captchaId},
                        {"checkCode", m_code->text().trimmed().toStdString()},
                        {"registerDevice", DeviceIdentity::resolveForNewLogin().toStdString()}};
        HttpUtil::PostOptions options;
        options.requireLogin = false;
        QCoro::Task<ApiResponse<Json>> request =
            HttpUtil::post(QStringLiteral("/login/register"), body, &HttpUtil::keepJson, options);
        const ApiResponse<Json> response = co_await std::move(request);
        if (!self) {
            co_return;
        }
        if (!response.success) {
            showToast(resolveApiErrorMessage(response.code, response.message));
            failed = true;
        } else if (!resultIsTrue(response.result)) {
            showToast(AuthTexts::registrationFailed());
            failed = true;
        } else {
            // Only the name goes to the stored draft; the password travels to the sign-in page in memory.
            QCoro::Task<> draft = StorageProvider::saveLoginDraft(account, QString(), false);
            co_await std::move(draft);
            if (!self) {
                co_return;
            }
            if (navigator) {
                navigator->go(QStringLiteral("/login"), QVariantMap{{QStringLiteral("username"), account},
                                                                    {QStringLiteral("password"), password}});
            }
            // Going elsewhere may have closed the page.
            if (!self) {
                co_return;
            }
            setRegistering(false);
            Q_EMIT registerFinished();
            co_return;
        }
    } catch (...) {
        logDebug(kTag, QStringLiteral("register failed: ") + errorText(std::current_exception()));
        if (self) {
            showToast(AuthTexts::serverError());
        }
        failed = true;
    }
    if (!self) {
        co_return;
    }
    if (failed) {
        // A captcha is never sent twice.
        m_captchaId.reset();
        QCoro::Task<> fetch = fetchCaptcha();
        co_await std::move(fetch);
        if (!self) {
            co_return;
        }
    }
    setRegistering(false);
    Q_EMIT registerFinished();
}

void RegisterScreen::setRegistering(bool registering) {
    m_registering = registering;
    m_registerButton->setEnabled(!registering);
    m_male->setEnabled(!registering);
    m_female->setEnabled(!registering);
    updateCaptchaBox();
}

void RegisterScreen::updateCaptchaBox() {
    m_captchaBox->setEnabled(!m_captchaLoading && !m_registering);
    m_captchaRing->setVisible(m_captchaLoading);
    if (m_captchaLoading) {
        m_captchaBox->setIcon(QIcon());
        m_captchaBox->setText(QString());
    } else if (m_captchaImage.isNull()) {
        m_captchaBox->setIcon(QIcon());
        m_captchaBox->setText(AuthTexts::tapToRefresh());
    } else {
        m_captchaBox->setText(QString());
        m_captchaBox->setIcon(
            QIcon(captchaPixmap(m_captchaImage, m_captchaBox->iconSize(), devicePixelRatioF())));
    }
}

void RegisterScreen::showGenderError(const QString& text) {
    const QPalette pal = palette();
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
