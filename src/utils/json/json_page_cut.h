#pragma once

#include "utils/log_area.h"

#include <QString>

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
// The same for `list` itself (a list inside a reply: a banner's pictures, a community's groups); a value that
// is no list is left alone.
std::size_t cutList(Json& list, int maxItems);
// The one line under `tag` that says a list of at most `maxItems` came `dropped` items longer.
void logCut(const QString& tag, int maxItems, std::size_t dropped, CallerLogArea area = {});

} // namespace JsonPageCut
