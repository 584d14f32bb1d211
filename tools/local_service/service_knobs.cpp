/*
 * Keeps per-route tables of test overrides: setters store an entry, and the matching take methods
 * look it up as a request passes and use it up. For entries with a count, a positive count falls
 * by one per take and the entry goes at zero, while a negative one stays until it is replaced,
 * removed or cleared. Setting such a knob again replaces the old value and count rather than
 * adding to them. The request counters live in tables of their own, so clear() and resetCounters()
 * each leave the other's data alone.
 */
#include "local_service/service_knobs.h"

#include <QCryptographicHash>

namespace localsvc {

// A delay is not used up: delayFor() only reads it, so it holds until changed. Zero and negative
// values both remove the entry, which leaves only positive delays in the table.
void ServiceKnobs::setDelay(const QString& route, int ms) {
    if (ms > 0) {
        m_delays.insert(route, ms);
    } else {
        m_delays.remove(route);
    }
}

// An empty list is never stored, because takeReplyHold() takes the first element of any list it
// finds without checking.
void ServiceKnobs::holdReplies(const QString& route, QList<int> ms) {
    if (ms.isEmpty()) {
        m_replyHolds.remove(route);
    } else {
        m_replyHolds.insert(route, std::move(ms));
    }
}

std::optional<int> ServiceKnobs::takeReplyHold(const QString& route) {
    auto it = m_replyHolds.find(route);
    if (it == m_replyHolds.end()) {
        return std::nullopt;
    }
    // With holds of 300 and 0, the first call returns 300, the second returns 0 and removes the
    // entry, and the third finds nothing. A stored 0 is therefore not the same as having no hold.
    const int ms = it.value().takeFirst();
    if (it.value().isEmpty()) {
        m_replyHolds.erase(it);
    }
    return ms;
}

void ServiceKnobs::forceStatus(const QString& route, int status, int times,
                               std::optional<nlohmann::ordered_json> body) {
    // Zero withdraws the override and must not reach the table: takeForcedReply() counts down only
    // positive values, so a stored zero would never run out.
    if (times == 0) {
        m_forced.remove(route);
        return;
    }
    m_forced.insert(route, Forced{ForcedReply{status, std::move(body)}, times});
}

void ServiceKnobs::dropRequests(const QString& route, int times) {
    if (times == 0) {
        m_drops.remove(route);
        return;
    }
    m_drops.insert(route, times);
}

void ServiceKnobs::dropReplies(const QString& route, int times) {
    if (times == 0) {
        m_replyDrops.remove(route);
        return;
    }
    m_replyDrops.insert(route, times);
}

void ServiceKnobs::setBusy(const QString& route, int times) {
    if (times == 0) {
        m_busy.remove(route);
        return;
    }
    m_busy.insert(route, times);
}

void ServiceKnobs::forceRawReply(const QString& route, RawReply reply, int times) {
    if (times == 0) {
        m_raw.remove(route);
        return;
    }
    m_raw.insert(route, qMakePair(std::move(reply), times));
}

void ServiceKnobs::streamEndlessly(const QString& route, int times) {
    if (times == 0) {
        m_endless.remove(route);
        return;
    }
    m_endless.insert(route, times);
}

void ServiceKnobs::sealRawPlaintext(const QString& route, QByteArray plaintext, int times) {
    if (times == 0) {
        m_rawPlaintext.remove(route);
        return;
    }
    m_rawPlaintext.insert(route, qMakePair(std::move(plaintext), times));
}

void ServiceKnobs::refuse(const QString& route, const QString& message, int times) {
    if (times == 0) {
        m_refusals.remove(route);
        return;
    }
    m_refusals.insert(route, {message, times});
}

void ServiceKnobs::clear() {
    m_refusals.clear();
    m_delays.clear();
    m_replyHolds.clear();
    m_forced.clear();
    m_drops.clear();
    m_replyDrops.clear();
    m_busy.clear();
    m_raw.clear();
    m_endless.clear();
    m_rawPlaintext.clear();
    m_amendments.clear();
    // Repeats the member's initial value from the header, so the two must change together.
    m_joinCodeMinutes = 30;
}

int ServiceKnobs::requestCount(const QString& route) const {
    return m_counts.value(route, 0);
}

// The size of the route's set of body hashes: three requests with bodies A, A and B give 2 here
// and 3 from requestCount(). A route not seen yet gives 0.
int ServiceKnobs::distinctRequestCount(const QString& route) const {
    return int(m_bodies.value(route).size());
}

void ServiceKnobs::resetCounters() {
    m_counts.clear();
    m_bodies.clear();
    m_pages.clear();
}

void ServiceKnobs::countRequest(const QString& route, const QByteArray& body) {
    // operator[] starts a new route at zero, so the first request needs no case of its own.
    ++m_counts[route];
    // Keeping the digest costs 32 bytes per distinct body, whatever the body's size. Requests with
    // empty bodies share one digest and count as one.
    m_bodies[route].insert(QCryptographicHash::hash(body, QCryptographicHash::Sha256));
}

int ServiceKnobs::delayFor(const QString& route) const {
    return m_delays.value(route, 0);
}

namespace {

// Takes one from a route's remaining count; -1 never runs out.
bool takeOne(QHash<QString, int>& counts, const QString& route) {
    auto it = counts.find(route);
    if (it == counts.end()) {
        return false;
    }
    // The first test shields negative counts from the decrement. With 2 stored, one call leaves 1,
    // the next reaches 0 and erases the entry, and both return true; a third returns false.
    if (it.value() > 0 && --it.value() == 0) {
        counts.erase(it);
    }
    return true;
}

// The same for a route whose entry carries a value.
template <typename T> std::optional<T> takeValue(QHash<QString, QPair<T, int>>& entries, const QString& route) {
    auto it = entries.find(route);
    if (it == entries.end()) {
        return std::nullopt;
    }
    // Copied out before the erase below, which destroys the entry the iterator points to.
    T value = it->first;
    if (it->second > 0 && --it->second == 0) {
        entries.erase(it);
    }
    return value;
}

} // namespace

std::optional<ServiceKnobs::RawReply> ServiceKnobs::takeRawReply(const QString& route) {
    return takeValue(m_raw, route);
}

bool ServiceKnobs::takeEndless(const QString& route) {
    return takeOne(m_endless, route);
}

std::optional<QByteArray> ServiceKnobs::takeRawPlaintext(const QString& route) {
    return takeValue(m_rawPlaintext, route);
}

bool ServiceKnobs::takeDrop(const QString& route) {
    return takeOne(m_drops, route);
}

bool ServiceKnobs::takeReplyDrop(const QString& route) {
    return takeOne(m_replyDrops, route);
}

bool ServiceKnobs::takeBusy(const QString& route) {
    return takeOne(m_busy, route);
}

std::optional<QString> ServiceKnobs::takeRefusal(const QString& route) {
    auto it = m_refusals.find(route);
    if (it == m_refusals.end()) {
        return std::nullopt;
    }
    const QString message = it->first;
    // With the header's default of one time, the first take reaches zero here and the route
    // answers normally again.
    if (it->second > 0 && --it->second == 0) {
        m_refusals.erase(it);
    }
    return message;
}

// Forced has named fields instead of a pair, so takeValue() does not fit and the same countdown is
// written out. The reply is copied before the entry may be erased.
std::optional<ServiceKnobs::ForcedReply> ServiceKnobs::takeForcedReply(const QString& route) {
    auto it = m_forced.find(route);
    if (it == m_forced.end()) {
        return std::nullopt;
    }
    ForcedReply reply = it->reply;
    if (it->remaining > 0 && --it->remaining == 0) {
        m_forced.erase(it);
    }
    return reply;
}

} // namespace localsvc

namespace localsvc {

void ServiceKnobs::amendResult(const QString& route, nlohmann::ordered_json value, int times) {
    m_amendments.insert(route, {std::move(value), times});
}

std::optional<nlohmann::ordered_json> ServiceKnobs::takeResultAmendment(const QString& route) {
    auto it = m_amendments.find(route);
    if (it == m_amendments.end()) {
        return std::nullopt;
    }
    nlohmann::ordered_json value = it->first;
    // A negative count skips the decrement, so that amendment applies until it is replaced or
    // cleared.
    if (it->second > 0 && --it->second == 0) {
        m_amendments.erase(it);
    }
    return value;
}

} // namespace localsvc
