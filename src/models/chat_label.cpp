/*
 * Builds the label snapshot from JSON. ChatLabelSnapshot::fromJson walks the two lists and passes
 * their object entries to ChatLabel::fromJson and ChatLabelItem::fromJson, keeping the order in
 * which they arrive. Labels and items are read independently: an item whose labelId matches no
 * label is kept, and sorting by sortOrder is left to the user of the snapshot.
 */
#include "models/chat_label.h"

#include "models/chat_json_rules.h"
#include "utils/json/json_reader.h"

#include <nlohmann/json.hpp>

// Goes through a switch rather than a cast, so a code such as 5 gives no value instead of a kind
// outside the enum. A new member needs its own case here.
std::optional<ChatLabelKind> ChatLabelKind::fromValue(int code) {
    switch (code) {
    case custom:
        return ChatLabelKind(custom);
    case favorites:
        return ChatLabelKind(favorites);
    default:
        return std::nullopt;
    }
}

ChatLabel ChatLabel::fromJson(const Json& json) {
    ChatLabel label;
    label.id = JsonReader::readInt64(json, "id");
    label.name = ChatJsonRules::readAnyText(json, "name").value_or(QString());
    label.kind = ChatLabelKind::fromValue(JsonReader::readInt(json, "kind")).value_or(ChatLabelKind::custom);
    label.sortOrder = JsonReader::readInt(json, "sortOrder");
    return label;
}

ChatLabelItem ChatLabelItem::fromJson(const Json& json) {
    ChatLabelItem item;
    item.labelId = JsonReader::readInt64(json, "labelId");
    item.chatType = JsonReader::readInt(json, "chatType");
    item.targetId = JsonReader::readInt64(json, "targetId");
    return item;
}

ChatLabelSnapshot ChatLabelSnapshot::fromJson(const Json& json) {
    ChatLabelSnapshot snapshot;
    if (const Json* labels = JsonReader::find(json, "labels"); labels && labels->is_array()) {
        for (const Json& entry : *labels) {
            if (entry.is_object()) {
                snapshot.labels.append(ChatLabel::fromJson(entry));
            }
        }
    }
    if (const Json* items = JsonReader::find(json, "items"); items && items->is_array()) {
        for (const Json& entry : *items) {
            if (entry.is_object()) {
                snapshot.items.append(ChatLabelItem::fromJson(entry));
            }
        }
    }
    return snapshot;
}
