/*
 * Turns a feed response into posts and judges whether a cached post detail is still fresh against
 * the shared clock.
 */
#include "models/square_feed.h"

#include "utils/async/clock.h"

SquareFeedPage SquareFeedPage::fromJson(const Json& map) {
    SquareFeedPage page;
    auto items = map.find("items");
    if (items == map.end() || items->is_null()) {
        items = map.find("Items");
    }
    if (items != map.end() && items->is_array()) {
        for (const Json& element : *items) {
            // SquarePost::fromJson throws on anything but an object, so other elements are dropped
            // here.
            if (element.is_object()) {
                page.items.append(SquarePost::fromJson(element));
            }
        }
    }
    const auto isTrue = [&map](const char* key) {
        auto it = map.find(key);
        return it != map.end() && it->is_boolean() && it->get<bool>();
    };
    page.hasMore = isTrue("hasMore") || isTrue("HasMore");
    return page;
}

bool SquareDetailCacheEntry::isFresh(std::optional<qint64> nowMicros) const {
    const qint64 now = nowMicros.value_or(Clock::instance().nowMs() * 1000);
    // Inclusive: saved at 1000 ms, it stays fresh until 181,000,000 microseconds.
    return now - savedAtMs * 1000 <= freshForMicros;
}
