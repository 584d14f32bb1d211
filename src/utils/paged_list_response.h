/*
 * Reads one page of a list out of JSON and writes it back under the same key names. The reading
 * overload that takes a mapper does the work: it checks that the page is an object, fills the
 * counters and flags, and passes the list entries through the mapper in their order. A shorter
 * overload serves pages that keep raw JSON items and calls the first with a mapper that copies.
 * Writing leaves the conversion of the items to JsonValueForm.
 */
#pragma once

#include "utils/json/json_format_error.h"
#include "utils/json/json_reader.h"
#include "utils/json/json_strict.h"
#include "utils/json/json_value_form.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <optional>
#include <type_traits>
#include <vector>

// One page of a list as the service sends it.
template <typename T = nlohmann::ordered_json> struct PagedListResponse {
    using Json = nlohmann::ordered_json;

    int page = 1;
    int pageSize = 20;
    int total = 0;
    int totalPages = 0;
    std::vector<T> items;
    bool hasPrevPage = false;
    bool hasNextPage = false;
    std::optional<Json> summary;
    qint64 peerLastReadMessageId = 0;
    qint64 myLastReadMessageId = 0;

    // The counters and flags must have their JSON types when present (JsonFormatError otherwise); each
    // item goes through `mapper`. The read positions are read leniently.
    template <typename Mapper>
    requires std::convertible_to<std::invoke_result_t<Mapper&, const Json&>, T>
    static PagedListResponse fromJson(const Json& json, Mapper&& mapper) {
        JsonStrict::requireObject(json, "the page");
        PagedListResponse r;
        // The fallbacks repeat the member initialisers, so a page read from an empty object equals
        // a default-constructed one; change both together.
        r.page = JsonStrict::intField(json, "page").value_or(1);
        r.pageSize = JsonStrict::intField(json, "pageSize").value_or(20);
        r.total = JsonStrict::intField(json, "total").value_or(0);
        r.totalPages = JsonStrict::intField(json, "totalPages").value_or(0);
        // No pointer from field leaves the list empty. An exception from the mapper passes through
        // to the caller, so no partly filled page is returned.
        if (const Json* list = JsonStrict::field(json, "items")) {
            if (!list->is_array()) {
                throw JsonFormatError("\"items\" is not a list");
            }
            r.items.reserve(list->size());
            for (const Json& item : *list) {
                r.items.push_back(mapper(item));
            }
        }
        r.hasPrevPage = JsonStrict::boolField(json, "hasPrevPage").value_or(false);
        r.hasNextPage = JsonStrict::boolField(json, "hasNextPage").value_or(false);
        if (const Json* summary = JsonStrict::field(json, "summary")) {
            // Copied, so the result does not depend on the lifetime of the parsed document.
            r.summary = *summary;
        }
        r.peerLastReadMessageId = parseJsonInt(json, "peerLastReadMessageId");
        r.myLastReadMessageId = parseJsonInt(json, "myLastReadMessageId");
        return r;
    }

    static PagedListResponse fromJson(const Json& json) requires std::is_same_v<T, Json> {
        return fromJson(json, [](const Json& v) { return v; });
    }

    Json toJson() const {
        Json json = Json::object();
        json["page"] = page;
        json["pageSize"] = pageSize;
        json["total"] = total;
        json["totalPages"] = totalPages;
        json["items"] = JsonValueForm::toJsonValue(items);
        json["hasPrevPage"] = hasPrevPage;
        json["hasNextPage"] = hasNextPage;
        // A missing summary is written as null, so the key is present in the output either way.
        json["summary"] = summary ? *summary : Json();
        json["peerLastReadMessageId"] = peerLastReadMessageId;
        json["myLastReadMessageId"] = myLastReadMessageId;
        return json;
    }

private:
    // camelCase, else PascalCase; an integer, a number cut to one, or decimal text; 0 otherwise.
    static qint64 parseJsonInt(const Json& json, const char* camelKey) {
        return JsonReader::readInt64(json, camelKey);
    }
};
