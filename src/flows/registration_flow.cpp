/*
 * Loads picture captchas and sends registrations that use them, reporting progress through
 * signals. submit() takes the id that fetchCaptcha() left in m_captchaId, loading one first if
 * there is none; a failed request discards the id and loads another, while a success stores the
 * account name and moves to "/login". Both coroutines can outlive the flow, so they check a
 * QPointer after an await before touching members again. m_registering and m_captchaLoading each
 * keep their own coroutine from running twice at once.
 */
#include "flows/registration_flow.h"

#include "flows/auth_error_text.h"
#include "l10n/auth_texts.h"
#include "repositories/auth_repository.h"
#include "session/device_identity.h"
#include "session/storage_provider.h"
#include "utils/bounded_image_decoder.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QPointer>

#include <nlohmann/json.hpp>

namespace {

const QString kTag = QStringLiteral("[Register]");
using Json = nlohmann::ordered_json;

// Stateless; lives for the process because a running request keeps its address.
const AuthRepository kAuth;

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
    // Other JSON types count as a refusal, so a numeric 1 also ends as registrationFailed() in
    // submit().
    return false;
}

} // namespace

RegistrationFlow::RegistrationFlow(Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks)) {}

RegistrationFlow::~RegistrationFlow() = default;

// Text and integers go through the same decimal parse: " 42 " and 42 both give 42, while "4a", an
// empty text, a fraction such as 4.0 and a null pointer give none.
std::optional<qint64> RegistrationFlow::parseCaptchaId(const Json* value) {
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

QCoro::Task<> RegistrationFlow::fetchCaptcha() {
    if (m_captchaLoading) {
        co_return;
    }
    QPointer<RegistrationFlow> self(this);
    m_captchaLoading = true;
    Q_EMIT stateChanged();
    // Results gather in locals, so nothing is written to the flow until it is known to exist after
    // the await.
    std::optional<qint64> id;
    QImage picture;
    QString message;
    try {
        QCoro::Task<ApiResponse<Json>> request = kAuth.fetchCaptcha();
        const ApiResponse<Json> response = co_await std::move(request);
        if (!response.success || !response.result) {
            message = resolveApiErrorMessage(response.code, response.message);
        } else if (response.result->is_object()) {
            const Json& map = *response.result;
            // The const operator[] of nlohmann::json must not be used with a missing key, hence
            // contains() first. An answer without an id raises no message here; submit() reports
            // it later.
            id = parseCaptchaId(map.contains("id") ? &map["id"] : nullptr);
            QString img = map.contains("img") && map["img"].is_string()
                              ? QString::fromStdString(map["img"].get<std::string>())
                              : QString();
            // Drops a data URL prefix: "data:image/png;base64,AAAA" becomes "AAAA". Base64 itself
            // has no comma, so plain Base64 passes through whole.
            if (const qsizetype comma = img.lastIndexOf(u','); comma >= 0) {
                img = img.mid(comma + 1);
            }
            // An empty picture text is no error: the id is kept and the image stays null.
            if (!img.trimmed().isEmpty()) {
                // With this option a bad character makes the result false; by default Qt would
                // skip it and decode the rest.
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
        // The id may already be parsed when the picture fails, so both are dropped and no id is
        // kept for a picture that could not be decoded.
        id.reset();
        picture = QImage();
        message = AuthTexts::serverError();
    }
    if (!self) {
        co_return;
    }
    // Overwrites the former captcha on failure too, so an old id does not survive a failed reload.
    m_captchaId = id;
    m_captchaImage = picture;
    if (!message.isEmpty()) {
        Q_EMIT failed(message);
    }
    // Cleared only after failed() was emitted: a slot that calls fetchCaptcha() directly from that
    // signal returns without loading.
    m_captchaLoading = false;
    Q_EMIT stateChanged();
    Q_EMIT captchaFinished();
}

QCoro::Task<> RegistrationFlow::submit(Form form) {
    if (m_registering) {
        co_return;
    }
    QPointer<RegistrationFlow> self(this);
    // If a load is already running, fetchCaptcha() returns at once, and the check below then ends
    // this submission with captchaNotLoaded().
    if (!m_captchaId) {
        QCoro::Task<> fetch = fetchCaptcha();
        co_await std::move(fetch);
        if (!self) {
            co_return;
        }
        if (!m_captchaId) {
            // Registering has not started yet, so this exit emits no registerFinished().
            Q_EMIT failed(AuthTexts::captchaNotLoaded());
            co_return;
        }
    }
    // The page may have started one while the captcha loaded.
    if (m_registering) {
        co_return;
    }
    setRegistering(true);
    const QString account = form.account.trimmed();
    const QString password = form.password;
    // Copied into the coroutine so that the callback stays alive while it runs, even if going to
    // "/login" destroys the flow.
    const Hooks hooks = m_hooks;
    bool failedOnce = false;
    try {
        AuthRepository::Registration registration{account,
                                                  password,
                                                  form.nickName.trimmed(),
                                                  form.gender,
                                                  *m_captchaId,
                                                  form.checkCode.trimmed(),
                                                  DeviceIdentity::resolveForNewLogin()};
        QCoro::Task<ApiResponse<Json>> request = kAuth.registerAccount(std::move(registration));
        const ApiResponse<Json> response = co_await std::move(request);
        if (!self) {
            co_return;
        }
        if (!response.success) {
            Q_EMIT failed(resolveApiErrorMessage(response.code, response.message));
            failedOnce = true;
        } else if (!resultIsTrue(response.result)) {
            Q_EMIT failed(AuthTexts::registrationFailed());
            failedOnce = true;
        } else {
            // Only the name goes to the stored draft; the password travels to the sign-in page in memory.
            QCoro::Task<> draft = StorageProvider::saveLoginDraft(account, QString(), false);
            // Awaited before the move, so the draft is written by the time "/login" opens.
            co_await std::move(draft);
            if (!self) {
                co_return;
            }
            if (hooks.go) {
                hooks.go(QStringLiteral("/login"), QVariantMap{{QStringLiteral("username"), account},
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
        // The exception may arrive after the flow is gone; until this check only locals and file
        // constants are used.
        if (self) {
            Q_EMIT failed(AuthTexts::serverError());
        }
        failedOnce = true;
    }
    if (!self) {
        co_return;
    }
    if (failedOnce) {
        // A captcha is never sent twice.
        m_captchaId.reset();
        QCoro::Task<> fetch = fetchCaptcha();
        co_await std::move(fetch);
        if (!self) {
            co_return;
        }
    }
    // Stays registering until the reload is over, so submit() is refused while the replacement
    // captcha is on its way.
    setRegistering(false);
    Q_EMIT registerFinished();
}

void RegistrationFlow::setRegistering(bool registering) {
    m_registering = registering;
    Q_EMIT stateChanged();
}
