#pragma once

#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace localsvc {

class LocalService;

// The service's record of one-to-one calls: the call routing writes one record per party when a call ends,
// and "/call/recent", "/call/peer/{id}" and "/call/{id}" (DELETE) serve them to their owner.
class CallHistoryBook {
public:
    using Json = nlohmann::ordered_json;

    // How a call ended, from the side of the party whose method ended it.
    enum class Ending { hangup, cancel, reject, busy, timeout };

    struct Record {
        qint64 id = 0;
        qint64 ownerId = 0;
        qint64 peerId = 0;
        bool outgoing = true;
        QString mediaType;
        QString status;
        qint64 startedAtMs = 0;
        qint64 durationSeconds = 0;
        bool missedStyle = false;
    };

    explicit CallHistoryBook(LocalService& service);

    void install();

    // Writes the caller's and the callee's records of a call that rang from `startedAtMs`, was answered at
    // `connectedAtMs` (none when never) and ended now by `endedBy` with `ending`.
    void recordEnd(qint64 callerId, qint64 calleeId, const QString& mediaType, qint64 startedAtMs,
                   std::optional<qint64> connectedAtMs, qint64 endedBy, Ending ending);
    // A record written directly, for tests that need many or odd ones; gives its id.
    qint64 add(Record record);
    const std::vector<Record>& records() const { return m_records; }

    // --- knobs, until cleared ---
    // Results under PascalCase keys.
    void setPascalCase(bool on) { m_pascal = on; }
    // "startedAt" as milliseconds since the epoch in place of the ISO text.
    void setMillisecondTimes(bool on) { m_milliseconds = on; }
    // "hasMore" as the text "true"/"false".
    void setHasMoreAsText(bool on) { m_hasMoreText = on; }
    // The next `times` requests of that recent page are refused with `message`.
    void failPage(int page, const QString& message, int times = 1);
    void clearKnobs();

private:
    Json recordJson(const Record& record) const;
    Json peerFields(qint64 peerId) const;
    Json keyed(Json map) const;

    LocalService& m_service;
    std::vector<Record> m_records;
    qint64 m_nextId = 1;
    bool m_pascal = false;
    bool m_milliseconds = false;
    bool m_hasMoreText = false;
    QHash<int, std::pair<QString, int>> m_failingPages;
};

} // namespace localsvc
