#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>

// A page holds at most what the client asked for. The service's reply to a page request is cut where it is
// read (on the worker that parsed it), so nothing after it walks, copies or models the extra items.
namespace JsonPageCut {

using Json = nlohmann::ordered_json;

// Cuts the page's list in a reply to its first `maxItems`, in the service's order, and returns how many items
// went. The list is the reply itself, its "result", or the "items" ("Items") of either when that is a map.
// Nothing else is touched; `maxItems` below 1 cuts nothing.
std::size_t cut(Json& reply, int maxItems);

} // namespace JsonPageCut
