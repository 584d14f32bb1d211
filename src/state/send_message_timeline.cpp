/*
 * Keeps one time per client message id in a single map built on first use; marking an id again
 * replaces its earlier time.
 */
#include "state/send_message_timeline.h"

QHash<QString, qint64>& SendMessageTimeline::entries() {
    static QHash<QString, qint64> map;
    return map;
}

void SendMessageTimeline::mark(const QString& clientMessageId, qint64 atMs) {
    entries().insert(clientMessageId, atMs);
}

void SendMessageTimeline::discard(const QString& clientMessageId) {
    entries().remove(clientMessageId);
}

bool SendMessageTimeline::contains(const QString& clientMessageId) {
    return entries().contains(clientMessageId);
}
