#pragma once

#include <QFlags>
#include <QStringList>

// What changed about one message's row beyond its place in the list.
enum class RowAspect {
    status = 0x1,   // acknowledgement, sending indicator
    progress = 0x2, // upload progress, or the upload entry came or went
    error = 0x4,    // a send or upload failure was set or cleared
    content = 0x8,  // the message itself (text, media, recall)
    actions = 0x10, // what the row may offer (resend material came or went)
};
Q_DECLARE_FLAGS(RowAspects, RowAspect)
Q_DECLARE_OPERATORS_FOR_FLAGS(RowAspects)

// One change of an open room's rows, in list order (index 0 is the newest message).
struct RoomRowChange {
    enum class Kind {
        inserted, // `count` rows at `index`
        changed,  // the row at `index` (`ids` holds its message id)
        removed,  // the rows of `ids`, which stood at `indexes` of the list before
        reset,    // take every row again
    };
    Kind kind = Kind::reset;
    int index = 0;
    int count = 0;
    QStringList ids;
    QList<int> indexes;
    RowAspects aspects;
};
