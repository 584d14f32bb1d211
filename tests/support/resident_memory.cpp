/*
 * Reads the memory counters the Linux kernel reports for this process by looking up single lines
 * of its status file.
 */
#include "support/resident_memory.h"

#include <QByteArray>
#include <QFile>

namespace {

qint64 statusField(const QByteArray& name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name)) {
            // The file counts in kB: "VmRSS:   1234 kB" is cut to "1234 kB", then to 1234, and
            // returned as 1263616 bytes.
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return -1;
}

} // namespace

qint64 ResidentMemory::currentBytes() {
    return statusField("VmRSS:");
}

qint64 ResidentMemory::anonymousBytes() {
    return statusField("RssAnon:");
}

qint64 ResidentMemory::peakBytes() {
    return statusField("VmHWM:");
}

bool ResidentMemory::resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}
