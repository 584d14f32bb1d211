#pragma once

#include <QHash>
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
    // Answers the next `times` requests of the route with `status` and `body` (plain JSON), unhandled.
    void forceStatus(const QString& route, int status, int times = -1,
                     std::optional<nlohmann::ordered_json> body = std::nullopt);
    // Closes the connection of the next `times` requests of the route without any reply, unhandled.
    void dropRequests(const QString& route, int times = -1);
    // Answers the next `times` requests of a sealed endpoint's route with the service's busy refusal.
    void setBusy(const QString& route, int times = -1);
    // Answers the next `times` requests of a sealed endpoint's route with a refusal in the result shape
    // (success false, code 400) carrying `message`, in place of its handler.
    void refuse(const QString& route, const QString& message, int times = 1);
    // Removes every delay, forced status, drop, busy and refused route; the counters stay.
    void clear();

    // Requests that arrived on the route, whatever became of them.
    int requestCount(const QString& route) const;
    void resetCounters();

    // Used by the service for each request.
    void countRequest(const QString& route);
    int delayFor(const QString& route) const;
    bool takeDrop(const QString& route);
    std::optional<ForcedReply> takeForcedReply(const QString& route);
    bool takeBusy(const QString& route);
    std::optional<QString> takeRefusal(const QString& route);

private:
    struct Forced {
        ForcedReply reply;
        int remaining = -1;
    };

    QHash<QString, int> m_counts;
    QHash<QString, int> m_delays;
    QHash<QString, Forced> m_forced;
    QHash<QString, int> m_drops;
    QHash<QString, int> m_busy;
    QHash<QString, std::pair<QString, int>> m_refusals; // message, remaining
};

} // namespace localsvc
