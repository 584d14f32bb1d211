/*
 * Issues captchas and registers new accounts. A client fetches a captcha, then sends its id and
 * the solution with the account data; register spends the captcha, checks the fields one after
 * another and returns at the first fault, and adds the user to the service's state store only when
 * all have passed. The field helpers turn missing or wrongly typed JSON values into an empty
 * string or no value, so the checks decide what is refused. The handlers capture a pointer to the
 * service, which must outlive them.
 */
#include "local_service/registration_endpoints.h"

#include "local_service/local_service.h"

#include <QDateTime>
#include <QRegularExpression>

namespace localsvc {

namespace {

using Json = nlohmann::ordered_json;

// Both password limits are inclusive and count UTF-16 units, as QString::size() does.
constexpr int kMinPassword = 6;
constexpr int kMaxPassword = 32;
constexpr int kMaxNickName = 20;

QString registrationTextField(const Json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// An integer given as a number or as its decimal text; none otherwise.
std::optional<qint64> integerField(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end()) {
        return std::nullopt;
    }
    // The number 1001 and the text " 1001 " give the same value, while 1.5, "12x" and text too
    // large for 64 bits give none.
    if (it->is_number_integer()) {
        return it->get<qint64>();
    }
    if (it->is_string()) {
        bool ok = false;
        const qint64 value = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(value) : std::nullopt;
    }
    return std::nullopt;
}

// Why the account name is refused; empty when it is acceptable.
QString accountFault(const StateStore& state, const QString& account) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]{3,30}$"));
    // Lowercased for the word test alone: "Null" or "NaN" fits the pattern but is refused, as
    // these are the texts a script produces from a missing value.
    const QString lower = account.toLower();
    if (!pattern.match(account).hasMatch() || lower == u"null" || lower == u"undefined" || lower == u"nan") {
        return QStringLiteral("账号需为3-30位字母、数字或下划线");
    }
    // Names differing only in case count as the same, so "Anna" blocks "anna". The ids come from
    // the store itself, which is why the lookup result is used without a null test.
    for (const qint64 id : state.userIds()) {
        if (state.user(id)->account.compare(account, Qt::CaseInsensitive) == 0) {
            return QStringLiteral("账号已存在");
        }
    }
    return {};
}

// A fresh user's record in the shape every reader of a user expects.
Json newProfile(qint64 id, const QString& account, const QString& nickName, qint64 gender) {
    // Read once, so regTimer and createTimeStamp describe the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return Json{{"id", id},
                {"account", account.toStdString()},
                {"nickName", nickName.toStdString()},
                {"email", ""},
                {"gender", gender},
                {"avatar", ""},
                {"avatarMedia", nullptr},
                {"mobile", ""},
                {"money", 0.0},
                {"lockedMoney", 0.0},
                {"score", 0.0},
                {"regTimer", now.toString(Qt::ISODate).toStdString()},
                {"recommendPlayerAccount", ""},
                {"permission", "1,2,3,4,5,6"},
                {"status", 1},
                {"longitude", 0.0},
                {"latitude", 0.0},
                {"signature", ""},
                {"introduction", ""},
                {"createTimeStamp", now.toSecsSinceEpoch()},
                {"isOnline", false},
                {"lastLoginTime", nullptr},
                {"vip", 2},
                {"autoAcceptFriendRequest", 2}};
}

} // namespace

void RegistrationEndpoints::install(LocalService& service) {
    LocalService* svc = &service;

    service.addSealedEndpoint(HttpMethod::Get, QStringLiteral("/login/captcha"), [svc](const SealedRequest&) {
        const CaptchaTable::Issued issued = svc->captchas().issue();
        // The id goes out as text, and integerField accepts it back in that form. The picture is a
        // data URL, so no second request is needed.
        return ServiceReply::ok(
            Json{{"id", QString::number(issued.id).toStdString()},
                 {"img", ("data:image/png;base64," + issued.png.toBase64()).toStdString()}});
    });

    service.addSealedEndpoint(
        HttpMethod::Post, QStringLiteral("/login/register"), [svc](const SealedRequest& r) {
            if (!r.body.is_object()) {
                return ServiceReply::failure(400, QStringLiteral("请求格式错误"));
            }
            // The captcha goes first and is used up by any attempt, right or wrong.
            const std::optional<qint64> codeId = integerField(r.body, "codeId");
            const QString checkCode = registrationTextField(r.body, "checkCode").trimmed();
            // Without a readable codeId the table is not asked at all. A refusal further down
            // comes after the captcha is spent, so the next try needs a new one.
            if (!codeId || !svc->captchas().consume(*codeId, checkCode)) {
                return ServiceReply::failure(400, QStringLiteral("验证码错误或已过期"));
            }
            StateStore& state = svc->state();
            const QString account = registrationTextField(r.body, "account").trimmed();
            if (const QString fault = accountFault(state, account); !fault.isEmpty()) {
                return ServiceReply::failure(400, fault);
            }
            // Not trimmed, unlike the account and nickname: spaces at either end count towards the
            // length and are part of the password.
            const QString password = registrationTextField(r.body, "password");
            if (password.size() < kMinPassword || password.size() > kMaxPassword) {
                return ServiceReply::failure(
                    400, QStringLiteral("密码长度需为%1-%2位").arg(kMinPassword).arg(kMaxPassword));
            }
            const std::optional<qint64> gender = integerField(r.body, "gender");
            // An empty optional is unequal to both numbers, so a missing gender is refused here as
            // well; that guarantees a value for the dereference below.
            if (gender != 1 && gender != 2) {
                return ServiceReply::failure(400, QStringLiteral("性别无效"));
            }
            QString nickName = registrationTextField(r.body, "nickName").trimmed();
            if (nickName.size() > kMaxNickName) {
                return ServiceReply::failure(400, QStringLiteral("昵称不能超过%1个字符").arg(kMaxNickName));
            }
            // A nickname that is missing or only spaces becomes the account name.
            if (nickName.isEmpty()) {
                nickName = account;
            }
            StoredUser user;
            // Taken after the last check, so refused attempts use up no id. The same id goes into
            // the user and its profile, and the two must agree.
            user.id = state.nextUserId();
            user.account = account;
            user.password = password;
            user.profile = newProfile(user.id, account, nickName, *gender);
            state.addUser(std::move(user));
            return ServiceReply::ok(true);
        });
}

} // namespace localsvc
