/*
 * Tells a paged list when a load has finished and whether its scroll position is close to the end.
 */
#include "widgets/member_list_item/paged_row_rules.h"

#include "widgets/member_list_item/member_row_list.h"

#include <QPointer>

#include <utility>

namespace PagedRowRules {

void afterLoadEnds(QObject* receiver, bool& lastLoading, bool loading, std::function<void()> then) {
    // The exchange records the new state even on an early return; only a change from loading to
    // not loading goes on.
    if (!std::exchange(lastLoading, loading) || loading) {
        return;
    }
    QPointer<QObject> guard(receiver);
    QMetaObject::invokeMethod(
        receiver,
        [guard, then = std::move(then)] {
            if (guard) {
                then();
            }
        },
        Qt::QueuedConnection);
}

bool nearEnd(const MemberRowList& list, int distance) {
    // A list that fits its view has a maximum of 0, so it counts as near the end.
    return list.offset() >= list.maxExtent() - distance;
}

} // namespace PagedRowRules
