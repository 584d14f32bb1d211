#include "local_service/player_endpoints.h"

#include "local_service/local_service.h"

namespace localsvc {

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
            const qint64 id = asked == 0 ? *r.actingUserId : asked;
            const StoredUser* user = svc->state().user(id);
            if (!user) {
                return ServiceReply::failure(404, QStringLiteral("用户不存在"));
            }
            nlohmann::ordered_json record = user->profile;
            // Contact details and balances are the owner's own business.
            if (id != *r.actingUserId) {
                for (const char* key : {"email", "mobile", "money", "lockedMoney"}) {
                    record.erase(key);
                }
            }
            return ServiceReply::ok(std::move(record));
        });
}

} // namespace localsvc
