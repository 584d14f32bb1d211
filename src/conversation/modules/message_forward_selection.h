#pragma once

#include <QList>
#include <QMetaType>

// Where the forward page sends messages: friends' user ids and group ids, each in the order chosen.
struct MessageForwardSelection {
    QList<qint64> friendIds;
    QList<qint64> groupIds;

    bool isEmpty() const { return friendIds.isEmpty() && groupIds.isEmpty(); }
    bool operator==(const MessageForwardSelection&) const = default;
};
Q_DECLARE_METATYPE(MessageForwardSelection)
