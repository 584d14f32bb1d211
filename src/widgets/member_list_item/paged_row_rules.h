#pragma once

#include <functional>

class MemberRowList;
class QObject;

// The paging rules the person lists share.
namespace PagedRowRules {

// When a load has just ended (`lastLoading` was set, `loading` is not), runs `then` on `receiver` after the
// event loop's next pass, so the list has laid out its new rows; `lastLoading` takes `loading`.
void afterLoadEnds(QObject* receiver, bool& lastLoading, bool loading, std::function<void()> then);

// Whether the list is scrolled to within `distance` of its end.
bool nearEnd(const MemberRowList& list, int distance);

} // namespace PagedRowRules
