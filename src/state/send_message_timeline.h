#pragma once

#include <QHash>
#include <QString>

// Process-wide send timings by client message id. Only forgetting is wired so far: a failed or rejected
// send drops its entry.
class SendMessageTimeline {
public:
    static void mark(const QString& clientMessageId, qint64 atMs);
    static void discard(const QString& clientMessageId);
    static bool contains(const QString& clientMessageId);

private:
    static QHash<QString, qint64>& entries();
};
