/*
 * Keeps ended one-to-one calls in memory and serves them through three user endpoints. One ended
 * call becomes two records, one owned by each party, so either can list or delete theirs without
 * touching the other's. The handlers set up by install select the asking user's records, sort them
 * and turn them into JSON, looking up the peer's profile at that moment instead of storing it with
 * the call. The knobs alter the form of the answers or refuse a page; stored records stay
 * unchanged.
 */
#include "local_service/call_history_book.h"

#include "local_service/endpoint_support.h"
#include "local_service/local_service.h"

#include <QDateTime>

#include <algorithm>

namespace localsvc {

namespace {

// The service writes its times in its own zone, with the offset.
constexpr int kServiceOffsetSeconds = 8 * 3600;

// An unknown user, an absent key and a value that is not a string all give an empty text, so
// callers may pass a null `user` straight on.
QString profileText(const StoredUser* user, const char* key) {
    if (!user) {
        return {};
    }
    const auto it = user->profile.find(key);
    return it != user->profile.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                        : QString();
}

// An absent and an empty parameter both give `fallback`. Zero and negative numbers pass, so the
// range check is the caller's.
qint64 queryInt(const SealedRequest& r, const char* key, qint64 fallback) {
    const QString text = r.query.queryItemValue(QLatin1String(key));
    if (text.isEmpty()) {
        return fallback;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) {
        // The refusal has to leave the function here: a failed parse sets `value` to 0, which
        // would otherwise pass for a number the client sent.
        refusals::badField(key);
    }
    return value;
}

QString statusOf(CallHistoryBook::Ending ending, bool connected, bool endedByCaller) {
    using E = CallHistoryBook::Ending;
    // An answered call is "completed" whatever ended it, so `ending` matters only for a call that
    // never connected.
    if (connected) {
        return QStringLiteral("completed");
    }
    switch (ending) {
    case E::reject:
        return QStringLiteral("rejected");
    case E::busy:
        return QStringLiteral("busy");
    case E::timeout:
        return QStringLiteral("timeout");
    case E::cancel:
        return QStringLiteral("cancelled");
    case E::hangup:
        // Before an answer, hanging up means giving up when the caller does it and declining when
        // the callee does.
        return endedByCaller ? QStringLiteral("cancelled") : QStringLiteral("rejected");
    }
    return QStringLiteral("cancelled");
}

} // namespace

CallHistoryBook::CallHistoryBook(LocalService& service)
    : m_service(service) {}

void CallHistoryBook::recordEnd(qint64 callerId, qint64 calleeId, const QString& mediaType, qint64 startedAtMs,
                                std::optional<qint64> connectedAtMs, qint64 endedBy, Ending ending) {
    // The end time is read once and the status worked out once, so both records agree. Duration
    // counts whole seconds from the answer, not from the ringing: answered at 10000 ms and ended
    // at 12900 ms gives 2. It is held at 0 should the clock read earlier than the answer.
    const qint64 now = m_service.logins().nowMs();
    const bool connected = connectedAtMs.has_value();
    const QString status = statusOf(ending, connected, endedBy == callerId);
    const qint64 duration = connected ? std::max<qint64>(0, (now - *connectedAtMs) / 1000) : 0;
    // The callee missed a call he never answered; the caller one that never connected.
    add(Record{0, callerId, calleeId, true, mediaType, status, startedAtMs, duration, !connected});
    add(Record{0, calleeId, callerId, false, mediaType, status, startedAtMs, duration, !connected});
}

qint64 CallHistoryBook::add(Record record) {
    // Any id already in `record` is overwritten. Ids rise from 1 and are not reused after a
    // deletion, so a higher id means a later addition.
    record.id = m_nextId++;
    m_records.push_back(record);
    return record.id;
}

void CallHistoryBook::failPage(int page, const QString& message, int times) {
    m_failingPages[page] = {message, times};
}

void CallHistoryBook::clearKnobs() {
    m_pascal = false;
    m_milliseconds = false;
    m_hasMoreText = false;
    m_failingPages.clear();
}

// Renames the top level only, "peerUserId" to "PeerUserId". Nested records must therefore have
// gone through here themselves, as recordJson sees to, while the inside of "peerAvatarMedia" keeps
// its own keys.
CallHistoryBook::Json CallHistoryBook::keyed(Json map) const {
    if (!m_pascal) {
        return map;
    }
    Json out = Json::object();
    for (auto& [key, value] : map.items()) {
        std::string pascal = key;
        if (!pascal.empty() && pascal[0] >= 'a' && pascal[0] <= 'z') {
            pascal[0] = char(pascal[0] - 'a' + 'A');
        }
        out[pascal] = std::move(value);
    }
    return out;
}

// A peer without a stored user still gets all four fields: the id, an empty name and avatar, and a
// null media value.
CallHistoryBook::Json CallHistoryBook::peerFields(qint64 peerId) const {
    const StoredUser* peer = m_service.state().user(peerId);
    const QString nick = profileText(peer, "nickName");
    Json media = peer ? peer->profile.value("avatarMedia", Json()) : Json();
    return Json{{"peerUserId", peerId},
                {"peerName", nick.toStdString()},
                {"peerAvatar", profileText(peer, "avatar").toStdString()},
                {"peerAvatarMedia", std::move(media)}};
}

CallHistoryBook::Json CallHistoryBook::recordJson(const Record& record) const {
    Json map = Json{{"id", record.id}};
    // Copied key by key because the map is ordered: the peer's fields follow "id" and come before
    // the call's own.
    const Json peer = peerFields(record.peerId);
    for (const auto& [key, value] : peer.items()) {
        map[key] = value;
    }
    map["mediaType"] = record.mediaType.toStdString();
    map["direction"] = record.outgoing ? "outgoing" : "incoming";
    map["status"] = record.status.toStdString();
    if (m_milliseconds) {
        map["startedAt"] = record.startedAtMs;
    } else {
        // The text is local time at UTC+8 with its offset, so a start of 0 reads
        // 1970-01-01T08:00:00.000+08:00.
        map["startedAt"] = QDateTime::fromMSecsSinceEpoch(record.startedAtMs, Qt::OffsetFromUTC, kServiceOffsetSeconds)
                               .toString(Qt::ISODateWithMs)
                               .toStdString();
    }
    map["durationSeconds"] = record.durationSeconds;
    map["isMissedStyle"] = record.missedStyle;
    // Comes last, since the code above fills the map under camelCase keys.
    return keyed(std::move(map));
}

void CallHistoryBook::install() {
    LocalService* svc = &m_service;
    // The owner's records, newest first.
    const auto ownRecords = [this](qint64 userId, std::optional<qint64> peerId) {
        // The pointers lead into m_records and hold only until that vector changes, so a handler
        // must finish with them before adding or erasing a record. Without `peerId` the owner's
        // calls with everyone are taken.
        std::vector<const Record*> out;
        for (const Record& record : m_records) {
            if (record.ownerId == userId && (!peerId || record.peerId == *peerId)) {
                out.push_back(&record);
            }
        }
        std::stable_sort(out.begin(), out.end(), [](const Record* a, const Record* b) {
            // Calls that started in the same millisecond are ordered by id, the later one first,
            // which keeps page borders the same from one request to the next.
            return a->startedAtMs != b->startedAtMs ? a->startedAtMs > b->startedAtMs : a->id > b->id;
        });
        return out;
    };

    addUserEndpoint(*svc, HttpMethod::Get, QStringLiteral("/call/recent"),
                    [this, ownRecords](const SealedRequest& r, qint64 userId) {
                        const qint64 page = queryInt(r, "page", 1);
                        const qint64 size = queryInt(r, "pageSize", 50);
                        // Checked before the failing pages, so a malformed request does not use up
                        // a planned refusal.
                        if (page < 1 || size < 1 || size > 100) {
                            refusals::badField(page < 1 ? "page" : "pageSize");
                        }
                        if (auto it = m_failingPages.find(int(page)); it != m_failingPages.end()) {
                            // Copied because erasing the entry below would destroy the text before
                            // it is sent.
                            const QString message = it->first;
                            if (--it->second <= 0) {
                                m_failingPages.erase(it);
                            }
                            refuseRequest(500, message);
                        }
                        const std::vector<const Record*> all = ownRecords(userId, std::nullopt);
                        Json items = Json::array();
                        // With 120 records and a size of 50, page 3 starts at index 100 and gives
                        // 20 items. A page past the end gives an empty list.
                        const qint64 from = (page - 1) * size;
                        for (qint64 i = from; i < qint64(all.size()) && i < from + size; ++i) {
                            items.push_back(recordJson(*all[size_t(i)]));
                        }
                        // True only if a record lies beyond this page: with 120 records, page 2
                        // compares 100 with 120 and gives true, page 3 compares 150 and gives
                        // false.
                        const bool more = from + size < qint64(all.size());
                        return keyed(Json{{"items", std::move(items)},
                                          {"hasMore", m_hasMoreText ? Json(more ? "true" : "false") : Json(more)}});
                    });

    addUserEndpoint(*svc, HttpMethod::Get, QStringLiteral("/call/peer/{id}"),
                    [this, svc, ownRecords](const SealedRequest& r, qint64 userId) {
                        bool ok = false;
                        const qint64 peerId = r.pathParams.value(QStringLiteral("id")).toLongLong(&ok);
                        const StoredUser* peer = ok ? svc->state().user(peerId) : nullptr;
                        // An id that is no number, an unknown user and the asker's own id all get
                        // the same refusal.
                        if (!peer || peerId == userId) {
                            refusals::noSuchUser();
                        }
                        Json detail = peerFields(peerId);
                        detail["peerAccount"] = peer->account.toStdString();
                        const QString about = profileText(peer, "signature");
                        // An empty signature is sent as null, not as an empty text.
                        detail["about"] = about.isEmpty() ? Json() : Json(about.toStdString());
                        Json calls = Json::array();
                        for (const Record* record : ownRecords(userId, peerId)) {
                            calls.push_back(recordJson(*record));
                        }
                        detail["calls"] = std::move(calls);
                        return keyed(std::move(detail));
                    });

    addUserEndpoint(*svc, HttpMethod::Delete, QStringLiteral("/call/{id}"),
                    [this](const SealedRequest& r, qint64 userId) {
                        bool ok = false;
                        const qint64 id = r.pathParams.value(QStringLiteral("id")).toLongLong(&ok);
                        const auto it = std::find_if(m_records.begin(), m_records.end(), [&](const Record& record) {
                            // `ok` is part of the match, so an id that failed to parse finds
                            // nothing and ends in the refusal below.
                            return ok && record.id == id && record.ownerId == userId;
                        });
                        // Someone else's record is refused as if it did not exist.
                        if (it == m_records.end()) {
                            refuseRequest(404, QStringLiteral("通话记录不存在"));
                        }
                        // Reached only with a valid iterator, as the refusal above does not
                        // return. The other party's record of the call stays.
                        m_records.erase(it);
                        return Json(true);
                    });
}

} // namespace localsvc
