/*
 * Lets a signed-in user list, create, change and delete their own chat labels and put chats into
 * them. The store keeps the labels of all users in one map, so handlers either filter by ownerId
 * or fetch a label through ownLabel. A label holds its chats as pairs of chat type and target id.
 * Labels of kind 1 can be neither renamed nor deleted, though their order and contents can change.
 * Fields are read and checked before a label is written, so a refused request leaves it as it was.
 */
#include "local_service/chat_label_endpoints.h"

#include "local_service/endpoint_support.h"
#include "local_service/local_service.h"

#include <algorithm>

namespace localsvc {

namespace {

using Json = nlohmann::ordered_json;

// Leaves out the label's chats; the snapshot sends those in a list of their own.
Json labelJson(const StoredLabel& label) {
    return Json{{"id", label.id},
                {"name", label.name.toStdString()},
                {"kind", label.kind},
                {"sortOrder", label.sortOrder}};
}

// The user's own label; another user's label is as unknown as a missing one.
StoredLabel& ownLabel(StateStore& state, qint64 id, qint64 userId) {
    auto it = state.labels().find(id);
    if (it == state.labels().end() || it->second.ownerId != userId) {
        refuseRequest(404, QStringLiteral("标签不存在"));
    }
    // The reference points into the store, so what a handler writes through it is kept.
    return it->second;
}

// Trims before testing, so a name made only of spaces is refused like an empty one.
QString labelName(const Json& in) {
    const QString name = body::text(in, "name").trimmed();
    if (name.isEmpty()) {
        refusals::badField("name");
    }
    return name;
}

} // namespace

void ChatLabelEndpoints::install(LocalService& service) {
    StateStore* state = &service.state();

    addUserEndpoint(service, HttpMethod::Get, QStringLiteral("/ChatLabel/snapshot"),
                    [state](const SealedRequest&, qint64 userId) {
                        // Holds pointers into the map, which is fine as long as nothing is added
                        // or erased before the answer is built.
                        std::vector<const StoredLabel*> own;
                        for (const auto& entry : state->labels()) {
                            if (entry.second.ownerId == userId) {
                                own.push_back(&entry.second);
                            }
                        }
                        // Labels with equal sortOrder keep the order of the map.
                        std::stable_sort(own.begin(), own.end(), [](const auto* a, const auto* b) {
                            return a->sortOrder < b->sortOrder;
                        });
                        Json labels = Json::array();
                        Json items = Json::array();
                        for (const StoredLabel* label : own) {
                            labels.push_back(labelJson(*label));
                            // The chats go into one flat list that points back by labelId: a label
                            // with two chats adds two entries, and an empty label appears under
                            // "labels" only.
                            for (const auto& [chatType, targetId] : label->items) {
                                items.push_back(Json{
                                    {"labelId", label->id}, {"chatType", chatType}, {"targetId", targetId}});
                            }
                        }
                        return Json{{"labels", labels}, {"items", items}};
                    });

    addUserEndpoint(service, HttpMethod::Post, QStringLiteral("/ChatLabel/create"),
                    [state](const SealedRequest& r, qint64 userId) {
                        StoredLabel label;
                        label.ownerId = userId;
                        label.name = labelName(body::object(r));
                        for (const auto& entry : state->labels()) {
                            if (entry.second.ownerId == userId) {
                                // Places the new label after the user's others: with orders 0, 1
                                // and 4 it gets 5. Other users' labels do not count, and a first
                                // label keeps the default.
                                label.sortOrder = std::max(label.sortOrder, entry.second.sortOrder + 1);
                            }
                        }
                        // The answer is built from the stored label, as the local one has been
                        // moved from.
                        return labelJson(state->addLabel(std::move(label)));
                    });

    addUserEndpoint(service, HttpMethod::Post, QStringLiteral("/ChatLabel/update"),
                    [state](const SealedRequest& r, qint64 userId) {
                        const Json& in = body::object(r);
                        StoredLabel& label = ownLabel(*state, body::positive(in, "id"), userId);
                        // Both fields are optional; a body without "name" can still reorder a
                        // label of kind 1.
                        const bool renames = in.contains("name");
                        if (renames && label.kind == 1) {
                            refusals::noRight(); // the favourites label keeps its name
                        }
                        const QString name = renames ? labelName(in) : label.name;
                        // Read before the name is assigned, so a bad sortOrder does not leave a
                        // half-done update.
                        const std::optional<qint64> sortOrder = body::optionalInteger(in, "sortOrder");
                        label.name = name;
                        if (sortOrder) {
                            label.sortOrder = int(*sortOrder);
                        }
                        return Json(true);
                    });

    addUserEndpoint(service, HttpMethod::Post, QStringLiteral("/ChatLabel/delete"),
                    [state](const SealedRequest& r, qint64 userId) {
                        const StoredLabel& label =
                            ownLabel(*state, body::positive(body::object(r), "id"), userId);
                        if (label.kind == 1) {
                            refusals::noRight();
                        }
                        // Takes the label's list of chats with it. The label reference is dead
                        // after this line.
                        state->labels().erase(label.id);
                        return Json(true);
                    });

    addUserEndpoint(service, HttpMethod::Post, QStringLiteral("/ChatLabel/toggle-item"),
                    [state](const SealedRequest& r, qint64 userId) {
                        const Json& in = body::object(r);
                        StoredLabel& label = ownLabel(*state, body::positive(in, "labelId"), userId);
                        const qint64 chatType = body::integer(in, "chatType");
                        const qint64 targetId = body::positive(in, "targetId");
                        const bool add = body::boolean(in, "add");
                        // Here 1 is a user and 2 a group, unlike the sceneType of the read status,
                        // where 2 is direct and 3 a group. The group lookup is called only for its
                        // refusal of outsiders.
                        if (chatType == 2) {
                            memberGroup(*state, targetId, userId);
                        } else if (chatType == 1) {
                            if (!state->user(targetId) || targetId == userId) {
                                refusals::noSuchUser();
                            }
                        } else {
                            refusals::badField("chatType");
                        }
                        // The type is part of the item, so user 7 and group 7 can stand in one
                        // label side by side.
                        const std::pair<int, qint64> item{int(chatType), targetId};
                        auto& items = label.items;
                        const auto found = std::find(items.begin(), items.end(), item);
                        // "add" states the wanted result and does not flip the current one. Adding
                        // a chat that is present or removing one that is absent changes nothing
                        // and still succeeds, so a request can be repeated.
                        if (add && found == items.end()) {
                            items.push_back(item);
                        } else if (!add && found != items.end()) {
                            items.erase(found);
                        }
                        return Json(true);
                    });
}

} // namespace localsvc
