#include "utils/json/json_page_cut.h"

#include <nlohmann/json.hpp>

namespace JsonPageCut {

namespace {

Json* itemsOf(Json& page) {
    for (const char* key : {"items", "Items"}) {
        auto it = page.find(key);
        if (it != page.end() && it->is_array()) {
            return &*it;
        }
    }
    return nullptr;
}

Json* listOf(Json& reply) {
    if (reply.is_array()) {
        return &reply;
    }
    if (!reply.is_object()) {
        return nullptr;
    }
    auto result = reply.find("result");
    if (result == reply.end()) {
        return itemsOf(reply);
    }
    if (result->is_array()) {
        return &*result;
    }
    return result->is_object() ? itemsOf(*result) : nullptr;
}

} // namespace

std::size_t cut(Json& reply, int maxItems) {
    Json* list = maxItems > 0 ? listOf(reply) : nullptr;
    if (!list || list->size() <= std::size_t(maxItems)) {
        return 0;
    }
    const std::size_t dropped = list->size() - std::size_t(maxItems);
    list->erase(list->begin() + maxItems, list->end());
    return dropped;
}

} // namespace JsonPageCut
