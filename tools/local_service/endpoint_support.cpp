/*
 * Gives endpoint handlers a common way to check input and to refuse it. A handler registered here
 * reads fields through the strict readers and looks up groups through the room helpers; whichever
 * check fails throws a Refusal, which unwinds to the registration wrapper and becomes the failure
 * reply. Handlers therefore need no error paths of their own, but should finish their checks
 * before changing state, since a throw undoes nothing.
 */
#include "local_service/endpoint_support.h"

#include "local_service/local_service.h"

#include <QDebug>

#include <algorithm>

namespace localsvc {

using Json = nlohmann::ordered_json;

void refuseRequest(qint64 code, const QString& message) {
    throw Refusal{code, message};
}

namespace refusals {
void badField(const char* key) {
    refuseRequest(400, QStringLiteral("参数错误: %1").arg(QLatin1String(key)));
}
void notGroupMember() {
    refuseRequest(403, QStringLiteral("您不是该群成员"));
}
void notCommunityMember() {
    refuseRequest(403, QStringLiteral("您不是该社群成员"));
}
void noRight() {
    refuseRequest(403, QStringLiteral("无权操作"));
}
void noSuchGroup() {
    refuseRequest(404, QStringLiteral("群组不存在"));
}
void noSuchCommunity() {
    refuseRequest(404, QStringLiteral("社群不存在"));
}
void noSuchUser() {
    refuseRequest(404, QStringLiteral("用户不存在"));
}
void noSuchMessage() {
    refuseRequest(404, QStringLiteral("消息不存在"));
}
} // namespace refusals

void addUserEndpoint(LocalService& service, HttpMethod method, const QString& pattern, UserHandler handler) {
    // The pattern and handler are captured by value, so the registered lambda does not depend on
    // the caller's arguments staying alive.
    service.addSealedEndpoint(method, pattern, [pattern, handler](const SealedRequest& r) {
        if (!r.actingUserId) {
            return r.unauthorized();
        }
        try {
            // Only Refusal is caught here; another exception, such as a JSON type error, passes on
            // to the caller.
            return ServiceReply::ok(handler(r, *r.actingUserId));
        } catch (const Refusal& refusal) {
            qDebug().noquote() << "[LocalService]" << pattern << "refused:" << refusal.code
                               << refusal.message;
            return ServiceReply::failure(refusal.code, refusal.message);
        }
    });
}

QString stringField(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QString trimmedStringField(const nlohmann::ordered_json& object, const char* key) {
    return stringField(object, key).trimmed();
}

namespace body {

// Returns a reference into the request, so it may be used only while the request lives.
const Json& object(const SealedRequest& request) {
    if (!request.body.is_object()) {
        refuseRequest(400, QStringLiteral("参数错误"));
    }
    return request.body;
}

// A number written with a fraction, even 5.0, is not an integer to the JSON library and is
// refused. Since badField does not return, the iterator is valid at the end.
qint64 integer(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        refusals::badField(key);
    }
    return it->get<qint64>();
}

qint64 positive(const Json& object, const char* key) {
    const qint64 value = integer(object, key);
    if (value < 1) {
        refusals::badField(key);
    }
    return value;
}

bool boolean(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) {
        refusals::badField(key);
    }
    return it->get<bool>();
}

// A null counts as missing and is refused, while an empty string passes; a handler that needs
// content has to check for it.
QString text(const Json& object, const char* key) {
    const std::optional<QString> value = optionalText(object, key);
    if (!value) {
        refusals::badField(key);
    }
    return *value;
}

std::optional<QString> optionalText(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        refusals::badField(key);
    }
    return QString::fromStdString(it->get<std::string>());
}

// Only a missing key or null gives no value; a wrong type is still refused by the integer reader.
std::optional<qint64> optionalInteger(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    return integer(object, key);
}

// An empty array is accepted, and order and duplicates are kept. One bad element refuses the whole
// list.
std::vector<qint64> ids(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        refusals::badField(key);
    }
    std::vector<qint64> out;
    for (const Json& value : *it) {
        if (!value.is_number_integer()) {
            refusals::badField(key);
        }
        out.push_back(value.get<qint64>());
    }
    return out;
}

Json avatarMedia(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    if (!it->is_object()) {
        refusals::badField(key);
    }
    return *it;
}

} // namespace body

// Works on a copy, so the stored profile keeps the erased fields. Fields added to the profile
// later are public unless listed here.
Json publicProfile(const StoredUser& user) {
    Json record = user.profile;
    for (const char* key : {"email", "mobile", "money", "lockedMoney"}) {
        record.erase(key);
    }
    return record;
}

Json pageOf(const std::vector<Json>& items, qint64 page, qint64 pageSize, qint64 maxPageSize) {
    if (page < 1) {
        refusals::badField("page");
    }
    if (pageSize < 1 || pageSize > maxPageSize) {
        refusals::badField("pageSize");
    }
    const qint64 total = qint64(items.size());
    // Rounds up: 45 items at 20 a page make 3 pages, and page 3 holds indexes 40 to 44. Page 4 is
    // not refused but comes back with no items, and an empty list has 0 pages.
    const qint64 totalPages = (total + pageSize - 1) / pageSize;
    Json slice = Json::array();
    for (qint64 i = (page - 1) * pageSize; i < std::min(total, page * pageSize); ++i) {
        slice.push_back(items[size_t(i)]);
    }
    Json out;
    out["page"] = page;
    out["pageSize"] = pageSize;
    out["total"] = total;
    out["totalPages"] = totalPages;
    out["items"] = std::move(slice);
    out["hasPrevPage"] = page > 1;
    out["hasNextPage"] = page < totalPages;
    return out;
}

// The reference is to the room the state holds, so changes made through it are changes to that
// room.
StoredRoom& liveGroup(StateStore& state, qint64 groupId) {
    StoredRoom* room = state.room(groupId);
    if (!room || room->disbanded) {
        refusals::noSuchGroup();
    }
    return *room;
}

// Existence is checked first, so a disbanded group gives 404 even to its former members, and 403
// is left for live groups.
StoredRoom& memberGroup(StateStore& state, qint64 groupId, qint64 userId) {
    StoredRoom& room = liveGroup(state, groupId);
    if (!room.hasMember(userId)) {
        refusals::notGroupMember();
    }
    return room;
}

} // namespace localsvc
