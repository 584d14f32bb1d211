/*
 * Finds the list inside a page reply, trims it in place and reports how many items went, which the
 * caller can hand to the logging function. The lookup yields a pointer into the reply itself, so
 * erasing there changes the caller's tree without a copy.
 */
#include "utils/json/json_page_cut.h"

#include "utils/log.h"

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
    // Once "result" exists it alone decides: if it is null or a number, nothing is cut, even when
    // the reply has "items" beside it.
    return result->is_object() ? itemsOf(*result) : nullptr;
}

} // namespace

std::size_t cut(Json& reply, int maxItems) {
    Json* list = maxItems > 0 ? listOf(reply) : nullptr;
    return list ? cutList(*list, maxItems) : 0;
}

std::size_t cutList(Json& list, int maxItems) {
    // Testing for values below 1 first keeps a negative limit from turning into a huge size in the
    // cast.
    if (maxItems < 1 || !list.is_array() || list.size() <= std::size_t(maxItems)) {
        return 0;
    }
    const std::size_t dropped = list.size() - std::size_t(maxItems);
    list.erase(list.begin() + maxItems, list.end());
    return dropped;
}

void logCut(const QString& tag, int maxItems, std::size_t dropped, CallerLogArea area) {
    if (dropped == 0) {
        return;
    }
    // The original length is rebuilt from the two numbers: a limit of 10 with 3 dropped reports 13
    // items.
    logLine(tag + QStringLiteral(" a page of %1 came with %2 items; the first %1 are kept")
                      .arg(maxItems)
                      .arg(qulonglong(dropped) + qulonglong(maxItems)),
            area);
}

} // namespace JsonPageCut
