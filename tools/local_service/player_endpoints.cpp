/*
 * Lets a signed-in user read user records, change their own profile, avatar, password and friend
 * setting, and file a complaint about another player. The handlers keep no data of their own: each
 * works on the state store of the service given to install, through a captured pointer, so the
 * service must outlive its routes. The GET handler checks the token itself and returns failures as
 * replies. The POST handlers get the user id from addUserEndpoint and rely on the refusal helpers
 * not returning.
 */
#include "local_service/player_endpoints.h"

#include "local_service/endpoint_support.h"
#include "local_service/local_service.h"
#include "local_service/object_storage.h"

#include <QRegularExpression>

namespace localsvc {

namespace {
// Inclusive, counted in Unicode code points: 500 pass, 501 are refused.
constexpr qsizetype kComplaintMaxChars = 500;
} // namespace

void PlayerEndpoints::install(LocalService& service) {
    LocalService* svc = &service;
    service.addSealedEndpoint(
        HttpMethod::Get, QStringLiteral("/players/info/{id}"), [svc](const SealedRequest& r) {
            if (!r.actingUserId) {
                return r.unauthorized();
            }
            bool ok = false;
            const qint64 asked = r.pathParams.value(QStringLiteral("id")).toLongLong(&ok);
            if (!ok || asked < 0) {
                return ServiceReply::failure(400, QStringLiteral("用户编号无效"));
            }
            // Everything below uses the resolved id, so for user 7 both "/players/info/0" and
            // "/players/info/7" give record 7 with its private fields.
            const qint64 id = asked == 0 ? *r.actingUserId : asked;
            const StoredUser* user = svc->state().user(id);
            if (!user) {
                return ServiceReply::failure(404, QStringLiteral("用户不存在"));
            }
            // A copy, so erasing keys below leaves the stored profile whole.
            nlohmann::ordered_json record = user->profile;
            // Contact details and balances are the owner's own business.
            if (id != *r.actingUserId) {
                for (const char* key : {"email", "mobile", "money", "lockedMoney"}) {
                    record.erase(key);
                }
            }
            return ServiceReply::ok(std::move(record));
        });

    const auto post = [svc](const char* path, UserHandler handler) {
        addUserEndpoint(*svc, HttpMethod::Post, QLatin1String(path), std::move(handler));
    };
    // The explicit reference return type matters: without it the lambda would return a copy and
    // the handlers' changes would be lost. The refusal must not return, as the pointer is
    // dereferenced right after it.
    const auto self = [svc](qint64 userId) -> StoredUser& {
        StoredUser* user = svc->state().editableUser(userId);
        if (!user) {
            refusals::noSuchUser();
        }
        return *user;
    };

    post("/players/update-info", [self](const SealedRequest& r, qint64 userId) {
        const nlohmann::ordered_json& in = body::object(r);
        StoredUser& user = self(userId);
        // Request key first, profile key second; they differ only for the nickname.
        const std::pair<const char*, const char*> fields[] = {
            {"nickname", "nickName"}, {"email", "email"}, {"signature", "signature"}, {"introduction", "introduction"}};
        for (const auto& [key, target] : fields) {
            user.profile[target] = body::text(in, key).toStdString();
        }
        return nlohmann::ordered_json(true);
    });

    post("/players/update-avatar", [svc, self](const SealedRequest& r, qint64 userId) {
        const nlohmann::ordered_json& in = body::object(r);
        const nlohmann::ordered_json media = body::avatarMedia(in, "avatarMedia");
        // Media that is no object yields an empty path, which fails the slash test below. Object
        // keys carry no leading slash, so "/a/b.jpg" is looked up as "a/b.jpg".
        const QString path =
            media.is_object() ? body::optionalText(media, "path").value_or(QString()).trimmed() : QString();
        // Only a picture the storage holds, so a profile never points at someone else's address.
        if (!path.startsWith(QLatin1Char('/')) || !svc->storage().object(path.mid(1))) {
            refusals::badField("avatarMedia");
        }
        StoredUser& user = self(userId);
        user.profile["avatarMedia"] = media;
        // Emptied so that no earlier address stays beside the new media record.
        user.profile["avatar"] = "";
        return nlohmann::ordered_json(true);
    });

    post("/players/update-passwd", [self](const SealedRequest& r, qint64 userId) {
        const nlohmann::ordered_json& in = body::object(r);
        StoredUser& user = self(userId);
        if (body::text(in, "oldPassword") != user.password) {
            refuseRequest(400, QStringLiteral("旧密码错误"));
        }
        static const QRegularExpression rule(QStringLiteral("^[a-zA-Z0-9]{6,16}$"));
        const QString next = body::text(in, "newPassword");
        if (!rule.match(next).hasMatch()) {
            refuseRequest(400, QStringLiteral("新密码格式不正确"));
        }
        if (body::text(in, "confirmPassword") != next) {
            refuseRequest(400, QStringLiteral("两次新密码不一致"));
        }
        user.password = next;
        return nlohmann::ordered_json(true);
    });

    post("/players/submit-complaint", [svc](const SealedRequest& r, qint64 userId) {
        const nlohmann::ordered_json& in = body::object(r);
        const qint64 target = body::positive(in, "targetPlayerId");
        // Complaining about oneself gets the same answer as an unknown player.
        if (target == userId || !svc->state().user(target)) {
            refusals::noSuchUser();
        }
        const QString content = body::text(in, "content").trimmed();
        if (content.isEmpty()) {
            refuseRequest(400, QStringLiteral("投诉内容不能为空"));
        }
        // QString::size() would count an emoji outside the basic plane twice; 500 of them make
        // 1000 units there but 500 here.
        if (content.toUcs4().size() > kComplaintMaxChars) {
            refuseRequest(400, QStringLiteral("投诉内容不能超过500字"));
        }
        svc->state().complaints().push_back(Complaint{userId, target, content});
        return nlohmann::ordered_json(true);
    });

    post("/players/update-auto-accept-friend", [self](const SealedRequest& r, qint64 userId) {
        const bool enabled = body::boolean(body::object(r), "enabled");
        // Stored as 1 for on and 2 for off, not as a boolean; newly registered profiles start at
        // 2.
        self(userId).profile["autoAcceptFriendRequest"] = enabled ? 1 : 2;
        return nlohmann::ordered_json(true);
    });
}

} // namespace localsvc
