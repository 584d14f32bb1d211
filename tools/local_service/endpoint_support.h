#pragma once

#include "local_service/sealed_endpoint.h"
#include "local_service/state_store.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace localsvc {

class LocalService;

// A refusal in the service's result shape (HTTP 200, success false), thrown from inside a handler.
struct Refusal {
    qint64 code = 400;
    QString message;
};

[[noreturn]] void refuseRequest(qint64 code, const QString& message);

// The refusals the chat, group and community endpoints share.
namespace refusals {
[[noreturn]] void badField(const char* key);
[[noreturn]] void notGroupMember();
[[noreturn]] void notCommunityMember();
[[noreturn]] void noRight();
[[noreturn]] void noSuchGroup();
[[noreturn]] void noSuchCommunity();
[[noreturn]] void noSuchUser();
[[noreturn]] void noSuchMessage();
} // namespace refusals

// A handler for a signed-in user: it gives the result of a success, or throws Refusal.
using UserHandler = std::function<nlohmann::ordered_json(const SealedRequest&, qint64 userId)>;

// Registers an endpoint that refuses a request without a valid token (as every endpoint does) and turns a
// Refusal into the failure reply.
void addUserEndpoint(LocalService& service, HttpMethod method, const QString& pattern, UserHandler handler);

// Lenient readers for payloads checked loosely: the key's string (trimmed, for the second), or empty when
// the key is missing or holds another type.
QString stringField(const nlohmann::ordered_json& object, const char* key);
QString trimmedStringField(const nlohmann::ordered_json& object, const char* key);

// Strict readers of request bodies: a missing key or a value of the wrong JSON type is refused with 400.
namespace body {
using Json = nlohmann::ordered_json;
const Json& object(const SealedRequest& request);
qint64 integer(const Json& object, const char* key);
qint64 positive(const Json& object, const char* key);
bool boolean(const Json& object, const char* key);
QString text(const Json& object, const char* key);
std::optional<QString> optionalText(const Json& object, const char* key);
std::optional<qint64> optionalInteger(const Json& object, const char* key);
std::vector<qint64> ids(const Json& object, const char* key);
// The avatar picture: a map or null; anything else is refused.
Json avatarMedia(const Json& object, const char* key);
} // namespace body

// The user record as others may see it: no contact details, no balances.
nlohmann::ordered_json publicProfile(const StoredUser& user);

// One page of `items` in the paged-list shape; page and page size are checked (page from 1, size from 1 to
// `maxPageSize`).
nlohmann::ordered_json pageOf(const std::vector<nlohmann::ordered_json>& items, qint64 page, qint64 pageSize,
                              qint64 maxPageSize = 100);

// A group that exists for the REST endpoints (not disbanded), or a refusal.
StoredRoom& liveGroup(StateStore& state, qint64 groupId);
// The same, and the user must be a member.
StoredRoom& memberGroup(StateStore& state, qint64 groupId, qint64 userId);

} // namespace localsvc
