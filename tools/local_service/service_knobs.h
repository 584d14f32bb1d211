#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace localsvc {

// Test controls per route. A route is the request path from the origin without the query, such as
// "/chatapi/crypto/handshake" or "/imapi/crypto/public-key". Counts of -1 mean every request from now on.
// Order for one request: it is counted, then delayed, then dropped or answered with the forced status,
// otherwise served normally; a sealed endpoint made busy answers ServiceReply::busy (sealed, as the endpoint
// would) in place of its handler once the request has been opened, and a refused one its refusal.
class ServiceKnobs {
public:
    struct ForcedReply {
        int status = 500;
        std::optional<nlohmann::ordered_json> body; // none: an empty body
    };

    // Holds every request of the route for `ms` before going on (on the service's timers, real time unless a
    // test set its own); 0 removes the delay.
    void setDelay(const QString& route, int ms);
    // The next requests of the route are served on arrival (their effects and answers are those of that
    // moment) and each reply is held by the next entry of `ms` on the service's timers, so a later request's
    // reply may overtake it; once the entries are used up, replies go at once.
    void holdReplies(const QString& route, QList<int> ms);
    // Answers the next `times` requests of the route with `status` and `body` (plain JSON), unhandled.
    void forceStatus(const QString& route, int status, int times = -1,
                     std::optional<nlohmann::ordered_json> body = std::nullopt);
    // Closes the connection of the next `times` requests of the route without any reply, unhandled.
    void dropRequests(const QString& route, int times = -1);
    // Serves the next `times` requests of the route (their handlers run and their effects stay), then closes
    // the connection in place of the reply: a reply lost on the way back.
    void dropReplies(const QString& route, int times = -1);
    // Answers the next `times` requests of a sealed endpoint's route with the service's busy refusal.
    void setBusy(const QString& route, int times = -1);

    // Hostile answers, for the client's limits. Each holds for the next `times` requests of the route and
    // comes before a forced status.
    struct RawReply {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers; // Content-Length is added
        QByteArray body;
        // Sent as Content-Length in place of the body's size, the whole body still written: a length that
        // lies.
        std::optional<qint64> declaredLength;
    };
    // Answers with `reply` as it is: bytes no JSON value could hold (nesting deeper than any parser takes),
    // header values and redirects the real service never sends.
    void forceRawReply(const QString& route, RawReply reply, int times = -1);
    // Answers 200 with a JSON-looking body that never ends and no length: bytes are written from a thread of
    // their own as fast as the client's connection takes them, until it hangs up (or, should it never, after
    // 4 GB).
    void streamEndlessly(const QString& route, int times = -1);
    // A sealed endpoint's reply carries `plaintext` sealed as it is, in place of its handler's JSON.
    void sealRawPlaintext(const QString& route, QByteArray plaintext, int times = -1);
    // Answers the next `times` requests of a sealed endpoint's route with a refusal in the result shape
    // (success false, code 400) carrying `message`, in place of its handler.
    void refuse(const QString& route, const QString& message, int times = 1);
    // The next `times` successful answers of a sealed endpoint's route carry `value` in their result: its
    // keys set into a result map, or in place of the result when either is no map. The handler still runs.
    void amendResult(const QString& route, nlohmann::ordered_json value, int times = -1);
    // How long a group's join code stays valid, in minutes (30 unless told; 0: expired at once).
    void setJoinCodeMinutes(int minutes) { m_joinCodeMinutes = minutes; }
    int joinCodeMinutes() const { return m_joinCodeMinutes; }
    // Removes every delay, forced status, drop, busy, refused and hostile route and restores the join codes'
    // lifetime; the counters stay.
    void clear();

    // Requests that arrived on the route, whatever became of them.
    int requestCount(const QString& route) const;
    // The same, counting a request whose body arrived before once: a client's network layer may send a
    // request again, identical, when its connection was dropped, while each try of the client is sealed anew.
    int distinctRequestCount(const QString& route) const;
    // The pages a paged route (below "/chatapi") answered, in order; a client that sends a page again after a
    // dropped connection shows as a repeat.
    QList<int> pagesAnswered(const QString& route) const { return m_pages.value(route); }
    void resetCounters();

    // Used by the service for each request.
    void countRequest(const QString& route, const QByteArray& body);
    void notePageAnswered(const QString& route, int page) { m_pages[route].append(page); }
    int delayFor(const QString& route) const;
    std::optional<int> takeReplyHold(const QString& route);
    bool takeDrop(const QString& route);
    bool takeReplyDrop(const QString& route);
    std::optional<ForcedReply> takeForcedReply(const QString& route);
    bool takeBusy(const QString& route);
    std::optional<RawReply> takeRawReply(const QString& route);
    bool takeEndless(const QString& route);
    std::optional<QByteArray> takeRawPlaintext(const QString& route);
    std::optional<QString> takeRefusal(const QString& route);
    std::optional<nlohmann::ordered_json> takeResultAmendment(const QString& route);

private:
    struct Forced {
        ForcedReply reply;
        int remaining = -1;
    };

    QHash<QString, int> m_counts;
    QHash<QString, QSet<QByteArray>> m_bodies;
    QHash<QString, QList<int>> m_pages;
    QHash<QString, int> m_delays;
    QHash<QString, QList<int>> m_replyHolds;
    QHash<QString, Forced> m_forced;
    QHash<QString, int> m_drops;
    QHash<QString, int> m_replyDrops;
    QHash<QString, int> m_busy;
    QHash<QString, QPair<RawReply, int>> m_raw;
    QHash<QString, int> m_endless;
    QHash<QString, QPair<QByteArray, int>> m_rawPlaintext;
    QHash<QString, std::pair<QString, int>> m_refusals; // message, remaining
    QHash<QString, std::pair<nlohmann::ordered_json, int>> m_amendments; // value, remaining
    int m_joinCodeMinutes = 30;
};

} // namespace localsvc
