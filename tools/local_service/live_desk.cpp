/*
 * Serves live-streaming rooms from memory: their sessions, viewers, moderation, co-hosts and the
 * PK battles between two rooms. The install methods register handlers that look up a room, PK or
 * co-host, check what the caller may do, change the shared containers and report the change
 * through emitEvent, which queues it in the outbox and tells the listener. A refusal does not
 * return, so the code after a check can rely on it. Sessions and PKs also move on by one-shot
 * timers; these carry ids rather than references and check the state again when they fire, because
 * a handler may have changed it meanwhile.
 */
#include "local_service/live_desk.h"

#include "local_service/live_desk_wire.h"

#include "local_service/endpoint_support.h"
#include "local_service/local_service.h"
#include "local_service/room_messaging_server.h"
#include "local_service/service_timer.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace localsvc {

using namespace livewire;

namespace {

// Checked when a user applies to join a host on air; accepting an application does not look at it
// again.
constexpr int kCoHostRight = 8;
// Counted in whole heartbeat intervals since the last beat, see watchHeartbeats.
constexpr int kMissedBeatsToEnd = 3;

} // namespace

// One page in the live shape: the paged list with "hasMore".
Json livePage(const std::vector<Json>& items, const Json& request) {
    Json page = pageOf(items, body::positive(request, "page"), body::positive(request, "pageSize"));
    // The same flag under a second name; "hasNextPage" stays in the page beside it.
    page["hasMore"] = page["hasNextPage"];
    return page;
}

// Keeps a reference, so the service must outlive the desk. The endpoints are registered by
// install(), not here.
LiveDesk::LiveDesk(LocalService& service)
    : m_service(service) {}

// Session starts, heartbeats and PK stages all read this one clock, so the differences taken
// between them are consistent.
qint64 LiveDesk::nowMs() const {
    return m_service.logins().nowMs();
}

// The handlers registered from here capture `this`, so the desk must exist for as long as the
// service may call them.
void LiveDesk::install() {
    installRoomLife();
    installModeration();
    installCoHosts();
    installPk();
    installPlaza();
    installGifts();
    installRedPackets();
    installRanks();
    installEarnings();
}

// The listener runs inside this call, so callers that want it to see the new state change the room
// before they emit. An event for an unknown room stays in the outbox but reaches no listener, as
// there is no room number to give it.
void LiveDesk::emitEvent(qint64 roomId, const QString& type, Json data) {
    m_outbox.push_back({roomId, type, std::move(data)});
    if (m_eventListener) {
        const auto it = m_rooms.find(roomId);
        if (it != m_rooms.end()) {
            // Reads the event back from the outbox, because `data` was moved into it above.
            m_eventListener(it->second.roomNo, m_outbox.back());
        }
    }
}

// Gives null for an unknown id; the pointer leads into m_rooms, so changes made through it are
// changes to the room itself.
LiveDesk::Room* LiveDesk::room(qint64 roomId) {
    const auto it = m_rooms.find(roomId);
    return it == m_rooms.end() ? nullptr : &it->second;
}

// The lookup for handlers: an unknown id ends the request with 404, so they can use the reference
// without a test.
LiveDesk::Room& LiveDesk::existingRoom(qint64 roomId) {
    Room* found = room(roomId);
    if (!found) {
        refuseRequest(404, QStringLiteral("直播间不存在"));
    }
    return *found;
}

// Searches by host, not by room id. If a user hosted several rooms, the first one in the map's
// order would be taken.
LiveDesk::Room& LiveDesk::ownRoom(qint64 userId) {
    for (auto& [id, candidate] : m_rooms) {
        if (candidate.hostId == userId) {
            return candidate;
        }
    }
    refuseRequest(404, QStringLiteral("您还没有直播间"));
}

// Two different refusals can come from here: 404 for a user without a room, 400 for a host who is
// not on air.
LiveDesk::Room& LiveDesk::livingRoomOf(qint64 userId) {
    Room& own = ownRoom(userId);
    if (!own.living) {
        refuseRequest(400, QStringLiteral("未开播"));
    }
    return own;
}

// Room 7 of host 42 gets the number "live_7" and the stream "live_7_42". Assigning to an id
// already in use replaces that room whole, with its followers, admins and running session.
qint64 LiveDesk::addRoom(qint64 hostId, qint64 roomId, const QString& title) {
    Room created;
    created.id = roomId;
    created.hostId = hostId;
    created.roomNo = QStringLiteral("live_%1").arg(roomId);
    created.streamId = QStringLiteral("live_%1_%2").arg(roomId).arg(hostId);
    created.title = title;
    m_rooms[roomId] = std::move(created);
    return roomId;
}

// Missing entries start at zero, so giving 3 to a user without the gift leaves 3 and giving 3 more
// leaves 6. Neither the gift id nor the sign of the quantity is checked.
void LiveDesk::giveBackpack(qint64 userId, qint64 giftId, qint64 quantity) {
    m_backpacks[userId][giftId] += quantity;
}

// Three answers: nothing when no room has this number, false when the room is banned or the user
// was kicked from it, true otherwise. A mute makes no difference here.
std::optional<bool> LiveDesk::grantsRoom(qint64 userId, const QString& roomNo) const {
    for (const auto& [id, candidate] : m_rooms) {
        if (candidate.roomNo == roomNo) {
            return !candidate.banned && !candidate.kicked.contains(userId);
        }
    }
    return std::nullopt;
}

// An unknown room is ignored and an offline one is merely marked. A live one also loses its
// session, with "admin" as the reason in "live_end"; the ban's own text is read by the host
// through "/live/myRoom".
void LiveDesk::banRoom(qint64 roomId, const QString& reason) {
    Room* banned = room(roomId);
    if (!banned) {
        return;
    }
    banned->banned = true;
    banned->banReason = reason;
    if (banned->living) {
        endSession(*banned, QStringLiteral("admin"));
    }
}

// schedulePk reads these when a stage begins, so a stage already running keeps the end it was
// given.
void LiveDesk::setPkSeconds(int invite, int fight, int punish) {
    m_pkInviteSeconds = invite;
    m_pkFightSeconds = fight;
    m_pkPunishSeconds = punish;
}

// A user's name and avatar come from his account, else from the demo's hosts without one, so that every
// answer names a person alike.
QString LiveDesk::nickName(qint64 userId) const {
    if (const StoredUser* user = m_service.state().user(userId)) {
        return stringField(user->profile, "nickName");
    }
    // Reached only without an account. An id known to neither source gives an empty name instead
    // of a refusal, and an account with an empty name does not fall back to the demo host.
    const auto demoHost = m_plazaHosts.find(userId);
    return demoHost == m_plazaHosts.end() ? QString() : demoHost->second.nickName;
}

// Chooses the avatar by the same order of sources as nickName, so that the name and the picture
// belong together. An unknown id gives empty texts.
Json LiveDesk::userBrief(qint64 userId) const {
    QString avatar;
    if (const StoredUser* user = m_service.state().user(userId)) {
        avatar = stringField(user->profile, "avatar");
    } else if (const auto demoHost = m_plazaHosts.find(userId); demoHost != m_plazaHosts.end()) {
        avatar = demoHost->second.avatar;
    }
    return Json{{"id", userId}, {"nickName", utf8(nickName(userId))}, {"avatar", utf8(avatar)}};
}

// Zero stands for an unknown user, a profile without "money" and an amount that can't be read, so
// the result does not tell these from an empty purse.
qint64 LiveDesk::coinCents(qint64 userId) const {
    const StoredUser* user = m_service.state().user(userId);
    if (!user) {
        return 0;
    }
    const auto money = user->profile.find("money");
    return money == user->profile.end() ? 0 : centsOf(*money).value_or(0);
}

// The profile holds whole units with a fraction: 1250 cents are stored as 12.5, and coinCents
// turns them back. An unknown user is ignored.
void LiveDesk::setCoinCents(qint64 userId, qint64 cents) {
    if (StoredUser* user = m_service.state().editableUser(userId)) {
        user->profile["money"] = double(cents) / 100.0;
    }
}

// With thresholds 0, 100 and 500, a user who spent 15000 cents has 150.0 and gets the level of the
// threshold 100. Without a reached threshold the level is 0.
qint64 LiveDesk::wealthLevelOf(qint64 userId) const {
    const double spent = double(m_wealthCents.value(userId)) / 100.0;
    // The highest threshold reached, whatever the order of the list.
    qint64 level = 0;
    // Below zero, so that an entry with the minimum 0 still counts as higher than nothing reached.
    double reached = -1;
    for (const Json& entry : m_wealthLevels) {
        const double minimum = entry.value("minAmount", 0.0);
        if (spent >= minimum && minimum > reached) {
            level = entry.value("level", qint64(0));
            reached = minimum;
        }
    }
    return level;
}

// Nobody manages himself or the host; the host manages everyone else; an admin manages those who
// are not admins. The order matters: the first test protects the host before the admin rule is
// looked at.
bool LiveDesk::canManage(const Room& room, qint64 actor, qint64 target) const {
    if (actor == target || target == room.hostId) {
        return false;
    }
    if (actor == room.hostId) {
        return true;
    }
    return room.admins.contains(actor) && !room.admins.contains(target);
}

// Called before a handler touches the room's sets, so a refused request leaves them as they were.
void LiveDesk::requireManager(const Room& room, qint64 actor, qint64 target) const {
    if (!canManage(room, actor, target)) {
        refusals::noRight();
    }
}

// The host's heartbeat reports the room's messaging members but himself; answers between two heartbeats
// count the same way, so that the host and his viewers read one number.
qint64 LiveDesk::viewersOnline(const Room& room, qint64 arriving, qint64 leaving) const {
    const QStringList members = m_service.roomMessaging().membersOf(room.roomNo);
    // The messaging server names its members by user id as text, hence the conversions below. As a
    // set, a member listed twice counts once, and adding someone already present changes nothing.
    QSet<QString> viewers(members.begin(), members.end());
    viewers.remove(QString::number(room.hostId));
    // For someone entering who may not have joined the room's messaging yet. With the host, 5 and
    // 6 as members, arriving 7 gives 3 and arriving 5 gives 2. Zero means nobody; callers keep the
    // host out, as he would be counted here.
    if (arriving > 0) {
        viewers.insert(QString::number(arriving));
    }
    // The opposite case: someone just removed who may still be listed. With the host, 5 and 6 as
    // members, leaving 6 gives 1.
    if (leaving > 0) {
        viewers.remove(QString::number(leaving));
    }
    return viewers.size();
}

// Ends a session by room id, with a text for the viewers; an unknown or offline room is left alone
// without an error.
void LiveDesk::endLive(qint64 roomId, const QString& reason, const QString& message) {
    if (Room* ended = room(roomId)) {
        endSession(*ended, reason, message);
    }
}

// The common way out for a host's stop, missed heartbeats, a ban and endLive. It books the
// earnings, clears what belongs to the session, ends the room's PK and co-hosts, and announces the
// end last.
void LiveDesk::endSession(Room& room, const QString& reason, const QString& message) {
    // Makes a second end harmless: without it the earnings would be booked twice and viewers told
    // twice.
    if (!room.living) {
        return;
    }
    // Whole seconds, so 90500 ms give 90. The lower bound keeps the duration from going negative
    // if the clock was set back during the session.
    const qint64 duration = std::max<qint64>(0, (nowMs() - room.startMs) / 1000);
    // Hundredths of a coin become cents of a yuan, and the integer division drops the rest: at 10
    // coins to the yuan, 12345 would give 1234. "/live/stop" divides the same way, so its summary
    // agrees with the amount booked here.
    const qint64 earnedCents = room.earnCoinCents / kCoinsPerYuan;
    m_earnedCents[room.hostId] += earnedCents;
    Json session{{"sessionId", room.sessionId},        {"title", utf8(room.title)},
                 {"startTime", isoTime(room.startMs)}, {"durationSeconds", duration},
                 {"giftCount", room.giftCount},        {"earnCoins", decimal(room.earnCoinCents)},
                 {"earnAmount", decimal(earnedCents)}};
    // Inserted at the front, so the host's newest session comes first.
    m_earningSessions[room.hostId].insert(m_earningSessions[room.hostId].begin(), session);
    // Cleared before the events below go out, so a listener that looks at the room finds it
    // offline. Likes, gifts, peak and start time stay until the next fresh start resets them.
    room.living = false;
    room.viewers.clear();
    room.onlineCount = 0;
    room.sessionRank.clear();
    // Whatever stage the PK is in, an open invitation included, it can't go on without this room.
    // The other room learns it from "live_pk_end" with the reason "live_end".
    if (Pk* pk = pkOfRoom(room.id)) {
        finishPk(*pk, QStringLiteral("live_end"));
    }
    // Drops waiting applications and active guests alike, without events of their own; "live_end"
    // has to tell clients that these are over too.
    m_coHosts.erase(std::remove_if(m_coHosts.begin(), m_coHosts.end(),
                                   [&room](const CoHost& c) { return c.roomId == room.id; }),
                    m_coHosts.end());
    emitEvent(room.id, QStringLiteral("live_end"),
              Json{{"reason", utf8(reason)}, {"message", utf8(message)}});
}

// One check per heartbeat interval, each setting up the next, until the session is over. The
// session id ties the chain to one session.
void LiveDesk::watchHeartbeats(qint64 roomId, qint64 sessionId) {
    ServiceTimer::singleShot(
        m_service.timerFactory(), m_heartbeatSeconds * 1000, &m_service, [this, roomId, sessionId] {
            Room* watched = room(roomId);
            // A host may have stopped and started again before the timer fires. The new session
            // has another id and its own chain, so the old one ends here instead of judging it.
            if (!watched || !watched->living || watched->sessionId != sessionId) {
                return;
            }
            // Integer division counts full intervals: at 10 seconds each, a beat 29 seconds old
            // gives 2 and the session goes on, one 30 seconds old gives 3 and it ends.
            const qint64 missed = (nowMs() - watched->lastBeatMs) / (qint64(m_heartbeatSeconds) * 1000);
            if (missed >= kMissedBeatsToEnd) {
                endSession(*watched, QStringLiteral("timeout"));
                return;
            }
            watchHeartbeats(roomId, sessionId);
        });
}

// The room as one user sees it: role, mute, following and wealth level are his, the rest is the
// same for everybody. `newbieReward` is passed through and is null when nothing was given.
Json LiveDesk::roomDetail(const Room& room, qint64 userId, const Json& newbieReward) const {
    Json coHosts = Json::array();
    for (const CoHost& coHost : m_coHosts) {
        if (coHost.roomId == room.id) {
            coHosts.push_back(coHostJson(coHost));
        }
    }
    // The host is tested first, so ownership wins over an entry among the admins.
    const char* role = userId == room.hostId          ? "host"
                       : room.admins.contains(userId) ? "room_admin"
                                                      : "viewer";
    // The room keeps the id and start of its last session, so an offline room reports 0 and null
    // in their place. "canCoHost" says no more than that the room is live; the user's right and
    // his not being the host are tested when he applies.
    Json detail{{"roomId", room.id},
                {"roomNo", utf8(room.roomNo)},
                {"streamId", utf8(room.streamId)},
                {"title", utf8(room.title)},
                {"coverUrl", utf8(room.coverUrl)},
                {"notice", utf8(room.notice)},
                {"categoryIds", room.categoryIds},
                {"isLiving", room.living},
                {"sessionId", room.living ? room.sessionId : 0},
                {"onlineCount", room.onlineCount},
                {"startTime", room.living ? Json(isoTime(room.startMs)) : Json()},
                {"host", userBrief(room.hostId)},
                {"hostFansCount", qint64(room.followers.size())},
                {"isFollowing", room.followers.contains(userId)},
                {"isMuted", room.muted.contains(userId)},
                {"myRole", role},
                {"canCoHost", room.living},
                {"coHosts", coHosts},
                {"likeCount", room.likeCount},
                {"newbieReward", newbieReward},
                {"myWealthLevel", wealthLevelOf(userId)}};
    return detail;
}

// Each handler gets the request and the id of the calling user, and its return value is the
// answer; a null Json stands for an answer without data.
void LiveDesk::installRoomLife() {
    LocalService& svc = m_service;
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/enter"),
                    [this](const SealedRequest& r, qint64 me) {
                        // An offline room can be entered as well: the caller gets its detail, but
                        // no viewer is counted and no event sent.
                        Room& entered = existingRoom(body::integer(body::object(r), "roomId"));
                        if (entered.banned) {
                            refuseRequest(403, QStringLiteral("直播间已被封禁"));
                        }
                        if (entered.kicked.contains(me)) {
                            refuseRequest(403, QStringLiteral("您已被移出直播间"));
                        }
                        // Stays null, and is answered so, unless the gift is given below.
                        Json reward;
                        constexpr qint64 newbieGiftId = 1;
                        constexpr qint64 newbieCount = 3;
                        // m_entered is not kept per room, so the welcome gift comes with a user's
                        // first entry anywhere, not with each new room. The host's entry into his
                        // own room does not use it up, nor does an entry while the gift is missing
                        // from the list.
                        if (const Gift* newbieGift = gift(newbieGiftId);
                            newbieGift && !m_entered.contains(me) && me != entered.hostId) {
                            m_entered.insert(me);
                            giveBackpack(me, newbieGiftId, newbieCount);
                            reward = Json{{"gift", giftJson(*newbieGift)}, {"count", newbieCount}};
                        }
                        // The count is refreshed on each entry of a viewer, even a repeated one,
                        // whereas the event below is sent once.
                        if (entered.living && me != entered.hostId) {
                            entered.onlineCount = viewersOnline(entered, me);
                            entered.peakOnline = std::max(entered.peakOnline, entered.onlineCount);
                        }
                        // `viewers` remembers who was announced in this session. Coming back stays
                        // silent until endSession empties the set.
                        if (entered.living && me != entered.hostId && !entered.viewers.contains(me)) {
                            entered.viewers.insert(me);
                            emitEvent(entered.id, QStringLiteral("live_enter"),
                                      Json{{"userId", utf8(QString::number(me))},
                                           {"nickName", utf8(nickName(me))},
                                           {"avatar", userBrief(me)["avatar"]},
                                           {"level", wealthLevelOf(me)}});
                        }
                        return roomDetail(entered, me, reward);
                    });
    addUserEndpoint(svc, HttpMethod::Get, QStringLiteral("/live/myRoom"),
                    [this](const SealedRequest&, qint64 me) {
                        const Room& own = ownRoom(me);
                        // Status 2 means banned and 1 usable, and the reason is null unless
                        // banned. The push configuration is given here, to the host; roomDetail
                        // leaves it out.
                        return Json{{"roomId", own.id},
                                    {"roomNo", utf8(own.roomNo)},
                                    {"streamId", utf8(own.streamId)},
                                    {"title", utf8(own.title)},
                                    {"coverUrl", utf8(own.coverUrl)},
                                    {"notice", utf8(own.notice)},
                                    {"categoryIds", own.categoryIds},
                                    {"pushConfigJson", utf8(own.pushConfigJson)},
                                    {"status", own.banned ? 2 : 1},
                                    {"banReason", own.banned ? Json(utf8(own.banReason)) : Json()},
                                    {"fansCount", qint64(own.followers.size())}};
                    });
    addUserEndpoint(
        svc, HttpMethod::Post, QStringLiteral("/live/start"), [this](const SealedRequest& r, qint64 me) {
            const Json& b = body::object(r);
            Room& own = ownRoom(me);
            if (own.banned) {
                refuseRequest(403, QStringLiteral("直播间已被封禁"));
            }
            const QString title = body::text(b, "title").trimmed();
            // Must be worked out before the title is overwritten. An empty title keeps the old one
            // and counts as no change.
            const bool renamed = !title.isEmpty() && title != own.title;
            if (!title.isEmpty()) {
                own.title = title;
            }
            // Replaced on a resumed start too, so a host who comes back with other settings has
            // them stored.
            own.pushConfigJson = body::text(b, "pushConfigJson");
            const bool resumed = own.living;
            // Starting while already live, as after a client restart, resumes: session id, start
            // time and counters stay. A fresh start takes a new id and zeroes the counters;
            // followers, mutes and kicks are not touched in either case.
            if (!resumed) {
                own.living = true;
                own.sessionId = m_nextId++;
                own.startMs = nowMs();
                own.likeCount = 0;
                own.giftCount = 0;
                own.earnCoinCents = 0;
                own.peakOnline = 0;
                own.newFans = 0;
            }
            // Set before the watch begins. With the beat of an earlier session still in place, the
            // first check could find three intervals missed and end the new session at once.
            own.lastBeatMs = nowMs();
            watchHeartbeats(own.id, own.sessionId);
            if (renamed) {
                emitEvent(own.id, QStringLiteral("live_room_update"),
                          Json{{"title", utf8(own.title)}, {"notice", utf8(own.notice)}});
            }
            return Json{{"roomNo", utf8(own.roomNo)}, {"streamId", utf8(own.streamId)},
                        {"sessionId", own.sessionId}, {"startTime", isoTime(own.startMs)},
                        {"resumed", resumed},         {"heartbeatIntervalSeconds", m_heartbeatSeconds}};
        });
    addUserEndpoint(
        svc, HttpMethod::Post, QStringLiteral("/live/stop"), [this](const SealedRequest&, qint64 me) {
            Room& own = livingRoomOf(me);
            // Peak, likes and new fans are reported here and not in the entry endSession files
            // under the host's earnings, so this answer is where the host gets them.
            const Json summary{{"durationSeconds", std::max<qint64>(0, (nowMs() - own.startMs) / 1000)},
                               {"giftCount", own.giftCount},
                               {"earnAmount", decimal(own.earnCoinCents / kCoinsPerYuan)},
                               {"peakOnline", own.peakOnline},
                               {"likeCount", own.likeCount},
                               {"newFans", own.newFans}};
            endSession(own, QStringLiteral("host"));
            return summary;
        });
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/heartbeat"),
                    [this](const SealedRequest& r, qint64 me) {
                        Room& own = livingRoomOf(me);
                        own.lastBeatMs = nowMs();
                        // The host's own figure replaces the count from the member list until
                        // someone enters or is kicked; a negative one becomes 0.
                        own.onlineCount = std::max<qint64>(0, body::integer(body::object(r), "onlineCount"));
                        own.peakOnline = std::max(own.peakOnline, own.onlineCount);
                        return Json();
                    });
    // One tick a minute of watching; answers the minutes watched in all.
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/watchTick"),
                    [this](const SealedRequest& r, qint64 me) {
                        // Called for its refusal alone: the minutes are kept per user over all
                        // rooms, so the room must exist but is not recorded.
                        existingRoom(body::integer(body::object(r), "roomId"));
                        return Json(++m_watchedMinutes[me]);
                    });
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/like"),
                    [this](const SealedRequest& r, qint64 me) {
                        const Json& b = body::object(r);
                        Room& liked = existingRoom(body::integer(b, "roomId"));
                        const qint64 count = body::positive(b, "count");
                        if (!liked.living) {
                            refuseRequest(400, QStringLiteral("未开播"));
                        }
                        // The event carries both the new total and the step: 10 likes and a count
                        // of 5 give "totalLikes" 15 and "count" 5.
                        liked.likeCount += count;
                        emitEvent(liked.id, QStringLiteral("live_like"),
                                  Json{{"totalLikes", liked.likeCount},
                                       {"senderId", utf8(QString::number(me))},
                                       {"count", count}});
                        return Json();
                    });
    // A verdict and nothing more: the text is neither stored nor sent on. The mute is tested
    // first, so a muted user gets 403 even for an empty text.
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/chat/check"),
                    [this](const SealedRequest& r, qint64 me) {
                        const Json& b = body::object(r);
                        const Room& checked = existingRoom(body::integer(b, "roomId"));
                        if (checked.muted.contains(me)) {
                            refuseRequest(403, QStringLiteral("你已被禁言"));
                        }
                        if (body::text(b, "text").trimmed().isEmpty()) {
                            refuseRequest(400, QStringLiteral("内容不能为空"));
                        }
                        return Json();
                    });
    addUserEndpoint(svc, HttpMethod::Get, QStringLiteral("/live/quick-phrases"),
                    [this](const SealedRequest&, qint64) { return m_phrases; });
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/userCard"),
                    [this](const SealedRequest& r, qint64 me) {
                        const Json& b = body::object(r);
                        const Room& seen = existingRoom(body::integer(b, "roomId"));
                        const qint64 target = body::integer(b, "playerId");
                        // A card needs an account, since the signature and avatar are read from
                        // its profile; a demo host without one is refused.
                        const StoredUser* user = m_service.state().user(target);
                        if (!user) {
                            refusals::noSuchUser();
                        }
                        // The fans of the room the target hosts himself, not of the room the card
                        // is opened in; 0 for someone who hosts none.
                        qint64 fans = 0;
                        for (const auto& [id, candidate] : m_rooms) {
                            if (candidate.hostId == target) {
                                fans = qint64(candidate.followers.size());
                            }
                        }
                        return Json{{"playerId", target},
                                    {"nickName", utf8(nickName(target))},
                                    {"avatar", utf8(stringField(user->profile, "avatar"))},
                                    {"signature", utf8(stringField(user->profile, "signature"))},
                                    {"isHost", target == seen.hostId},
                                    {"fansCount", fans},
                                    {"isMuted", seen.muted.contains(target)},
                                    {"isRoomAdmin", seen.admins.contains(target)},
                                    {"canManage", canManage(seen, me, target)},
                                    {"wealthLevel", wealthLevelOf(target)}};
                    });
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/report"),
                    [this](const SealedRequest& r, qint64 me) {
                        const Json& b = body::object(r);
                        const qint64 roomId = body::integer(b, "roomId");
                        existingRoom(roomId);
                        const qint64 target = body::integer(b, "targetPlayerId");
                        const QString reason = body::text(b, "reason");
                        if (reason.trimmed().isEmpty()) {
                            refusals::badField("reason");
                        }
                        // The reason is tested trimmed but kept as it was sent. A report changes
                        // nothing in the room and emits no event.
                        m_reports.push_back({me, roomId, target, reason, body::optionalText(b, "content")});
                        return Json();
                    });
    // Builds the handlers for both directions. The inner lambda copies `follow`, because the outer
    // call has long returned when a request arrives.
    const auto following = [this](bool follow) {
        return [this, follow](const SealedRequest& r, qint64 me) {
            const qint64 host = body::integer(body::object(r), "hostPlayerId");
            for (auto& [id, candidate] : m_rooms) {
                if (candidate.hostId != host) {
                    continue;
                }
                // Tested inside the loop, so a user without a room who names himself gets the 404
                // below instead.
                if (host == me) {
                    refuseRequest(400, QStringLiteral("不能关注自己"));
                }
                // Answers false without adding the follower, so that a client can meet a follow
                // that did not take effect.
                if (follow && m_refuseFollow) {
                    return Json(false);
                }
                // Following twice counts one new fan, and only while the room is live. Unfollowing
                // does not lower `newFans`, which counts arrivals rather than a balance.
                const bool was = candidate.followers.contains(me);
                if (follow && !was) {
                    candidate.followers.insert(me);
                    candidate.newFans += candidate.living ? 1 : 0;
                } else if (!follow) {
                    candidate.followers.remove(me);
                }
                return follow ? Json(true) : Json();
            }
            refuseRequest(404, QStringLiteral("主播不存在"));
        };
    };
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/follow"), following(true));
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/unfollow"), following(false));
    addUserEndpoint(
        svc, HttpMethod::Get, QStringLiteral("/live/share/info"), [this](const SealedRequest& r, qint64) {
            // Makes this endpoint fail with 500 and an empty text, before the room is even looked
            // up.
            if (m_refuseShareInfo) {
                refuseRequest(500, QString());
            }
            const Room& shared = existingRoom(queryId(r, "roomId"));
            // For room 7 the address is the service's origin followed by "/live/room/7". The room
            // need not be live to be shared.
            return Json{
                {"url", utf8(QStringLiteral("%1/live/room/%2").arg(m_service.origin()).arg(shared.id))},
                {"title", utf8(shared.title)},
                {"coverUrl", utf8(shared.coverUrl)},
                {"hostName", utf8(nickName(shared.hostId))},
                {"hostAvatar", userBrief(shared.hostId)["avatar"]}};
        });
}

void LiveDesk::installModeration() {
    LocalService& svc = m_service;
    // One handler body serves mute, unmute and kick; `action` is a string literal, so the pointer
    // captured here stays valid.
    const auto moderation = [this](const char* action) {
        return [this, action](const SealedRequest& r, qint64 me) {
            const Json& b = body::object(r);
            Room& moderated = existingRoom(body::integer(b, "roomId"));
            const qint64 target = body::integer(b, "targetPlayerId");
            // The duration is read but not kept: no timer lifts a mute, which stands until an
            // unmute.
            body::integer(b, "durationMinutes");
            requireManager(moderated, me, target);
            // The action makes the event's name, "mute" giving "live_mute", and that name also
            // picks the branch below. Whatever is neither mute nor unmute is handled as a kick, so
            // a new action needs a branch of its own.
            const QString type = QStringLiteral("live_%1").arg(QLatin1String(action));
            if (type == u"live_mute") {
                moderated.muted.insert(target);
            } else if (type == u"live_unmute") {
                moderated.muted.remove(target);
            } else {
                // From now on "/live/enter" and grantsRoom turn the user away.
                moderated.kicked.insert(target);
                moderated.viewers.remove(target);
                if (moderated.living) {
                    // The messaging server may still list the kicked user, so he is taken out of
                    // the count by hand.
                    moderated.onlineCount = viewersOnline(moderated, 0, target);
                }
            }
            emitEvent(moderated.id, type, Json{{"targetId", utf8(QString::number(target))}});
            return Json();
        };
    };
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/mute"), moderation("mute"));
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/unmute"), moderation("unmute"));
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/kick"), moderation("kick"));
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/moderationList"),
                    [this](const SealedRequest& r, qint64 me) {
                        const Json& b = body::object(r);
                        const Room& listed = existingRoom(body::integer(b, "roomId"));
                        // Plain viewers may not read who was muted or kicked.
                        if (me != listed.hostId && !listed.admins.contains(me)) {
                            refusals::noRight();
                        }
                        // Refers to the room's own set without copying it. Any kind other than
                        // "mute" gives the kicked users, and the order of a QSet is unspecified,
                        // so the list has none to rely on.
                        const QSet<qint64>& ids =
                            body::text(b, "kind") == u"mute" ? listed.muted : listed.kicked;
                        Json list = Json::array();
                        for (qint64 id : ids) {
                            list.push_back(Json{{"playerId", id}, {"nickName", utf8(nickName(id))}});
                        }
                        return list;
                    });
    // Shared by the host's view of his own room and the lookup by room id, which is open to other
    // users as well.
    const auto adminsOf = [this](const Room& listed) {
        Json list = Json::array();
        for (qint64 id : listed.admins) {
            list.push_back(userBrief(id));
        }
        return list;
    };
    addUserEndpoint(svc, HttpMethod::Get, QStringLiteral("/live/roomAdmins"),
                    [this, adminsOf](const SealedRequest&, qint64 me) { return adminsOf(ownRoom(me)); });
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/roomAdminList"),
                    [this, adminsOf](const SealedRequest& r, qint64) {
                        return adminsOf(existingRoom(body::integer(body::object(r), "roomId")));
                    });
    // Works on the caller's own room, so an admin can't appoint or remove admins of the room he
    // helps with.
    const auto admin = [this](bool add) {
        return [this, add](const SealedRequest& r, qint64 me) {
            Room& own = ownRoom(me);
            const qint64 target = body::integer(body::object(r), "playerId");
            // Refuses the host himself and ids without an account, for removing as well as for
            // adding.
            if (target == me || !m_service.state().user(target)) {
                refusals::noSuchUser();
            }
            const bool was = own.admins.contains(target);
            // The limit applies to newcomers: with the list full, adding someone who is already an
            // admin passes, and the event is sent again.
            if (add && !was && own.admins.size() >= maxRoomAdmins) {
                refuseRequest(400, QStringLiteral("房管人数已达上限"));
            }
            // Removing someone who is no admin is done already: nothing changes and nobody is told.
            if (!add && !was) {
                return Json();
            }
            if (add) {
                own.admins.insert(target);
            } else {
                own.admins.remove(target);
            }
            emitEvent(own.id,
                      add ? QStringLiteral("live_room_admin_add") : QStringLiteral("live_room_admin_remove"),
                      Json{{"targetId", utf8(QString::number(target))}});
            return Json();
        };
    };
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/roomAdmin/add"), admin(true));
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/roomAdmin/remove"), admin(false));
}

// Status 1 is a waiting application and 2 a guest on air. The stream is null until the application
// is accepted, as its name is made then.
Json LiveDesk::coHostJson(const CoHost& coHost) const {
    return Json{{"coHostId", coHost.id},
                {"playerId", coHost.playerId},
                {"status", coHost.status},
                {"nickName", utf8(nickName(coHost.playerId))},
                {"avatar", userBrief(coHost.playerId)["avatar"]},
                {"streamId", coHost.streamId.isEmpty() ? Json() : Json(utf8(coHost.streamId))}};
}

void LiveDesk::installCoHosts() {
    LocalService& svc = m_service;
    // Events name the person concerned in "targetId"; the answers to requests go without it.
    const auto eventData = [this](const CoHost& coHost) {
        Json data = coHostJson(coHost);
        data["targetId"] = coHost.playerId;
        return data;
    };
    // The reference leads into m_coHosts and is good until an entry is added or removed, so a
    // handler that erases has to copy what it needs first.
    const auto find = [this](qint64 coHostId) -> CoHost& {
        for (CoHost& coHost : m_coHosts) {
            if (coHost.id == coHostId) {
                return coHost;
            }
        }
        refuseRequest(404, QStringLiteral("连麦申请不存在"));
    };
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/cohost/apply"),
                    [this, eventData](const SealedRequest& r, qint64 me) {
                        Room& target = existingRoom(body::integer(body::object(r), "roomId"));
                        const StoredUser* user = m_service.state().user(me);
                        if (!user || !user->hasRight(kCoHostRight)) {
                            refuseRequest(403, QStringLiteral("您没有连麦权限"));
                        }
                        if (!target.living || me == target.hostId) {
                            refuseRequest(400, QStringLiteral("当前无法连麦"));
                        }
                        // One entry per user and room, whether waiting or on air; the same user
                        // may still apply in another room.
                        for (const CoHost& coHost : m_coHosts) {
                            if (coHost.roomId == target.id && coHost.playerId == me) {
                                refuseRequest(400, QStringLiteral("已在连麦中"));
                            }
                        }
                        CoHost coHost{m_nextId++, target.id, me, 1, QString()};
                        // Takes the place of the host's consent. The entry ends up as
                        // "/live/cohost/accept" would leave it: user 42 in room 7 gets the stream
                        // "live_7_co_42", and the room hears of an acceptance without a preceding
                        // application.
                        if (m_coHostAutoAccept) {
                            coHost.status = 2;
                            coHost.streamId = QStringLiteral("live_%1_co_%2").arg(target.id).arg(me);
                        }
                        m_coHosts.push_back(coHost);
                        emitEvent(target.id,
                                  coHost.status == 2 ? QStringLiteral("live_cohost_accept")
                                                     : QStringLiteral("live_cohost_apply"),
                                  eventData(coHost));
                        return coHostJson(coHost);
                    });
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/cohost/cancel"),
                    [this](const SealedRequest& r, qint64 me) {
                        const qint64 roomId = body::integer(body::object(r), "roomId");
                        for (auto it = m_coHosts.begin(); it != m_coHosts.end(); ++it) {
                            // Withdraws the caller's own waiting application. Once accepted, the
                            // way out is "/live/cohost/end".
                            if (it->roomId == roomId && it->playerId == me && it->status == 1) {
                                // Emitted before the erase, since the data is read through the
                                // iterator that the erase invalidates.
                                emitEvent(roomId, QStringLiteral("live_cohost_cancel"),
                                          Json{{"coHostId", it->id}, {"targetId", it->playerId}});
                                m_coHosts.erase(it);
                                return Json();
                            }
                        }
                        refuseRequest(404, QStringLiteral("连麦申请不存在"));
                    });
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/cohost/accept"),
                    [this, find, eventData](const SealedRequest& r, qint64 me) {
                        CoHost& coHost = find(body::integer(body::object(r), "coHostId"));
                        // The co-host id comes from the client, so the host is checked against the
                        // room stored in the entry, not against one named in the request.
                        if (existingRoom(coHost.roomId).hostId != me) {
                            refusals::noRight();
                        }
                        coHost.status = 2;
                        coHost.streamId =
                            QStringLiteral("live_%1_co_%2").arg(coHost.roomId).arg(coHost.playerId);
                        emitEvent(coHost.roomId, QStringLiteral("live_cohost_accept"), eventData(coHost));
                        return coHostJson(coHost);
                    });
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/cohost/reject"),
                    [this, find](const SealedRequest& r, qint64 me) {
                        // A copy on purpose: remove_if moves entries while the lambda compares
                        // ids, and the event below is built after the entry is gone.
                        const CoHost coHost = find(body::integer(body::object(r), "coHostId"));
                        if (existingRoom(coHost.roomId).hostId != me) {
                            refusals::noRight();
                        }
                        m_coHosts.erase(
                            std::remove_if(m_coHosts.begin(), m_coHosts.end(),
                                           [&coHost](const CoHost& c) { return c.id == coHost.id; }),
                            m_coHosts.end());
                        emitEvent(coHost.roomId, QStringLiteral("live_cohost_reject"),
                                  Json{{"coHostId", coHost.id}, {"targetId", coHost.playerId}});
                        return Json();
                    });
    addUserEndpoint(
        svc, HttpMethod::Post, QStringLiteral("/live/cohost/end"), [this](const SealedRequest& r, qint64 me) {
            const Json& b = body::object(r);
            const Room& target = existingRoom(body::integer(b, "roomId"));
            const std::optional<qint64> guest = body::optionalInteger(b, "playerId");
            // With "playerId" the host hangs up on that guest, without it a guest leaves by
            // himself. The same difference decides the event's reason, "hangup" or "leave".
            if (guest && me != target.hostId) {
                refusals::noRight();
            }
            const qint64 leaving = guest.value_or(me);
            for (auto it = m_coHosts.begin(); it != m_coHosts.end(); ++it) {
                // Status 2 alone matches: a waiting application is cancelled or rejected, not
                // ended.
                if (it->roomId == target.id && it->playerId == leaving && it->status == 2) {
                    m_coHosts.erase(it);
                    emitEvent(target.id, QStringLiteral("live_cohost_end"),
                              Json{{"targetId", leaving}, {"reason", guest ? "hangup" : "leave"}});
                    return Json();
                }
            }
            refuseRequest(404, QStringLiteral("不在连麦中"));
        });
    // Gives waiting applications and guests on air together; the status tells them apart.
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/cohost/list"),
                    [this](const SealedRequest& r, qint64) {
                        const Room& target = existingRoom(body::integer(body::object(r), "roomId"));
                        Json list = Json::array();
                        for (const CoHost& coHost : m_coHosts) {
                            if (coHost.roomId == target.id) {
                                list.push_back(coHostJson(coHost));
                            }
                        }
                        return list;
                    });
}

// Finds a PK in any stage, so an open invitation already makes both rooms busy. Inviting and
// startPk test this first, which keeps a room in one PK at a time.
LiveDesk::Pk* LiveDesk::pkOfRoom(qint64 roomId) {
    for (auto& [id, pk] : m_pks) {
        if (pk.inviterRoom == roomId || pk.inviteeRoom == roomId) {
            return &pk;
        }
    }
    return nullptr;
}

Json LiveDesk::pkJson(const Pk& pk) const {
    // A room that can't be found gives host 0 and empty texts, so the JSON keeps its shape.
    const auto side = [this](qint64 roomId, qint64 scoreCents) {
        const auto it = m_rooms.find(roomId);
        const qint64 host = it == m_rooms.end() ? 0 : it->second.hostId;
        return Json{{"roomId", roomId},
                    {"hostId", host},
                    {"streamId", it == m_rooms.end() ? std::string() : utf8(it->second.streamId)},
                    {"nickName", utf8(nickName(host))},
                    {"avatar", userBrief(host)["avatar"]},
                    {"score", decimal(scoreCents)}};
    };
    // Relies on the end that schedulePk sets, so callers schedule a new stage before they build
    // this JSON. An end at 60000 read at 45000 leaves 15000; one already past leaves 0.
    const qint64 remain = std::max<qint64>(0, pk.stageEndsMs - nowMs());
    Json json{{"pkId", pk.id},
              {"status", pk.status},
              {"inviter", side(pk.inviterRoom, pk.inviterScore)},
              {"invitee", side(pk.inviteeRoom, pk.inviteeScore)},
              {"winnerHostId", pk.winnerHostId},
              {"durationSeconds", m_pkFightSeconds},
              {"punishSeconds", m_pkPunishSeconds}};
    // One of three keys is present, chosen by the stage: 1 an invitation, 2 the fight, otherwise
    // the punishment period.
    json[pk.status == 1 ? "inviteRemainMs" : pk.status == 2 ? "fightRemainMs" : "punishRemainMs"] = remain;
    // A PK that ran its full course ends without a reason, and the key is then left out.
    if (!pk.endReason.isEmpty()) {
        json["endReason"] = utf8(pk.endReason);
    }
    return json;
}

// `pk` is a reference into m_pks and dangles after the erase, so the JSON and both room ids are
// taken first, and callers must not use it afterwards. The events follow the erase, so a listener
// finds both rooms free again.
void LiveDesk::finishPk(Pk& pk, const QString& reason) {
    pk.endReason = reason;
    const Json data = pkJson(pk);
    const qint64 inviterRoom = pk.inviterRoom;
    const qint64 inviteeRoom = pk.inviteeRoom;
    m_pks.erase(pk.id);
    emitEvent(inviterRoom, QStringLiteral("live_pk_end"), data);
    emitEvent(inviteeRoom, QStringLiteral("live_pk_end"), data);
}

// The PK's next stage on the service's timers: an unanswered invitation is cancelled, a battle settles into
// its punishment period, a punishment period ends the PK.
void LiveDesk::schedulePk(qint64 pkId) {
    const auto it = m_pks.find(pkId);
    if (it == m_pks.end()) {
        return;
    }
    // Remembered by value for the timer, which must know the stage it was set for and not the one
    // it finds.
    const int stage = it->second.status;
    const int seconds = stage == 1 ? m_pkInviteSeconds : stage == 2 ? m_pkFightSeconds : m_pkPunishSeconds;
    it->second.stageEndsMs = nowMs() + qint64(seconds) * 1000;
    ServiceTimer::singleShot(m_service.timerFactory(), seconds * 1000, &m_service, [this, pkId, stage] {
        const auto found = m_pks.find(pkId);
        // Timers are not cancelled when a stage ends early; they come to nothing here. An
        // invitation of 30 seconds accepted after 5 still fires at 30, finds status 2 instead of 1
        // and returns.
        if (found == m_pks.end() || found->second.status != stage) {
            return;
        }
        Pk& pk = found->second;
        if (stage == 1) {
            // Both rooms are told, as neither side acted; the erase comes last because the events
            // still read the PK.
            const Json data{{"pkId", pk.id}};
            emitEvent(pk.inviterRoom, QStringLiteral("live_pk_cancel"), data);
            emitEvent(pk.inviteeRoom, QStringLiteral("live_pk_cancel"), data);
            m_pks.erase(found);
            return;
        }
        if (stage == 2) {
            settle(pk);
            return;
        }
        finishPk(pk, QString());
    });
}

void LiveDesk::settle(Pk& pk) {
    // The status goes first: schedulePk takes the punishment length from it, and pkJson the name
    // of the remaining time.
    pk.status = 3;
    const qint64 inviterHost = existingRoom(pk.inviterRoom).hostId;
    const qint64 inviteeHost = existingRoom(pk.inviteeRoom).hostId;
    // Equal scores give 0, meaning no winner; 500 against 300 gives the inviter's host.
    pk.winnerHostId = pk.inviterScore == pk.inviteeScore  ? 0
                      : pk.inviterScore > pk.inviteeScore ? inviterHost
                                                          : inviteeHost;
    // Before the JSON is built, so that "punishRemainMs" counts from the new end and not from the
    // fight's.
    schedulePk(pk.id);
    const Json data = pkJson(pk);
    emitEvent(pk.inviterRoom, QStringLiteral("live_pk_settle"), data);
    emitEvent(pk.inviteeRoom, QStringLiteral("live_pk_settle"), data);
}

// Ends a battle ahead of its time with the scores as they stand. False when the room has no PK or
// it is not in the fight stage.
bool LiveDesk::settlePk(qint64 roomId) {
    Pk* pk = pkOfRoom(roomId);
    if (!pk || pk->status != 2) {
        return false;
    }
    // The battle's own timer finds the stage moved on and does nothing.
    settle(*pk);
    return true;
}

// Begins a battle without an invitation. It takes two different rooms, both live and neither in a
// PK; otherwise nothing changes and the result is 0.
qint64 LiveDesk::startPk(qint64 inviterRoomId, qint64 inviteeRoomId) {
    const Room* inviter = room(inviterRoomId);
    const Room* invitee = room(inviteeRoomId);
    if (!inviter || !invitee || !inviter->living || !invitee->living || inviterRoomId == inviteeRoomId ||
        pkOfRoom(inviterRoomId) || pkOfRoom(inviteeRoomId)) {
        return 0;
    }
    Pk pk;
    pk.id = m_nextId++;
    pk.status = 2;
    pk.inviterRoom = inviterRoomId;
    pk.inviteeRoom = inviteeRoomId;
    // Stored before scheduling, because schedulePk finds the PK by its id.
    m_pks[pk.id] = pk;
    schedulePk(pk.id);
    // Read from the map and not from the local `pk`: the stage's end was written to the stored
    // copy, so the local one would give a wrong remaining time.
    const Json data = pkJson(m_pks[pk.id]);
    emitEvent(inviterRoomId, QStringLiteral("live_pk_start"), data);
    emitEvent(inviteeRoomId, QStringLiteral("live_pk_start"), data);
    return pk.id;
}

// Points count during the fight alone; during an invitation or the punishment period they are
// dropped silently. The side is chosen by room, so 250 cents for the invitee turn 0:0 into 0:250,
// and both rooms are sent both scores.
void LiveDesk::addPkScore(qint64 roomId, qint64 cents) {
    Pk* pk = pkOfRoom(roomId);
    if (!pk || pk->status != 2) {
        return;
    }
    (pk->inviterRoom == roomId ? pk->inviterScore : pk->inviteeScore) += cents;
    const Json score{{"pkId", pk->id},
                     {"inviterScore", decimal(pk->inviterScore)},
                     {"inviteeScore", decimal(pk->inviteeScore)}};
    emitEvent(pk->inviterRoom, QStringLiteral("live_pk_score"), score);
    emitEvent(pk->inviteeRoom, QStringLiteral("live_pk_score"), score);
}

void LiveDesk::installPk() {
    LocalService& svc = m_service;
    // The reference is good until the PK is erased; the handlers below read what they need before
    // that.
    const auto pkFor = [this](qint64 pkId) -> Pk& {
        const auto it = m_pks.find(pkId);
        if (it == m_pks.end()) {
            refuseRequest(404, QStringLiteral("PK 不存在"));
        }
        return it->second;
    };
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/pk/candidates"),
                    [this](const SealedRequest& r, qint64 me) {
                        const QString keyword =
                            body::optionalText(body::object(r), "keyword").value_or(QString()).trimmed();
                        Json list = Json::array();
                        for (const auto& [id, candidate] : m_rooms) {
                            if (!candidate.living || candidate.hostId == me) {
                                continue;
                            }
                            const QString name = nickName(candidate.hostId);
                            // The keyword may match the host's name or the room's title, with
                            // upper and lower case told apart. An empty one lets every other live
                            // room through.
                            if (!keyword.isEmpty() && !name.contains(keyword) &&
                                !candidate.title.contains(keyword)) {
                                continue;
                            }
                            // Rooms already in a PK are listed too, marked "busy", though an
                            // invitation to them would be refused.
                            list.push_back(Json{{"roomId", id},
                                                {"hostId", candidate.hostId},
                                                {"nickName", utf8(name)},
                                                {"avatar", userBrief(candidate.hostId)["avatar"]},
                                                {"title", utf8(candidate.title)},
                                                {"onlineCount", candidate.onlineCount},
                                                {"busy", pkOfRoom(id) != nullptr}});
                        }
                        return list;
                    });
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/pk/invite"),
                    [this](const SealedRequest& r, qint64 me) {
                        Room& own = livingRoomOf(me);
                        Room& other = existingRoom(body::integer(body::object(r), "roomId"));
                        if (!other.living || other.id == own.id) {
                            refuseRequest(400, QStringLiteral("对方未开播"));
                        }
                        // Either room being occupied refuses the invitation, with the same text in
                        // both cases.
                        if (pkOfRoom(own.id) || pkOfRoom(other.id)) {
                            refuseRequest(400, QStringLiteral("对方正在 PK 中"));
                        }
                        Pk pk;
                        pk.id = m_nextId++;
                        pk.inviterRoom = own.id;
                        pk.inviteeRoom = other.id;
                        m_pks[pk.id] = pk;
                        // As in startPk, the stage's end is set on the stored PK first, and the
                        // JSON is then read from there.
                        schedulePk(pk.id);
                        const Json data = pkJson(m_pks[pk.id]);
                        // Sent to the invited room alone; the inviter has the same data as his
                        // answer.
                        emitEvent(other.id, QStringLiteral("live_pk_invite"), data);
                        return data;
                    });
    const auto answer = [this, pkFor](bool accept) {
        return [this, pkFor, accept](const SealedRequest& r, qint64 me) {
            Pk& pk = pkFor(body::integer(body::object(r), "pkId"));
            // The decision belongs to the invited room's host and to the invitation stage. A
            // second accept, or one after the fight has begun, is refused.
            if (pk.status != 1 || existingRoom(pk.inviteeRoom).hostId != me) {
                refusals::noRight();
            }
            if (!accept) {
                const Json data{{"pkId", pk.id}};
                // Only the inviter needs telling, as the invited host did the rejecting. The PK is
                // erased last, since its rooms and id are read up to then.
                emitEvent(pk.inviterRoom, QStringLiteral("live_pk_reject"), data);
                m_pks.erase(pk.id);
                return Json();
            }
            // Set before scheduling, so the fight's length is used. The invitation's timer is
            // still pending and will find the stage changed.
            pk.status = 2;
            schedulePk(pk.id);
            const Json data = pkJson(pk);
            emitEvent(pk.inviterRoom, QStringLiteral("live_pk_start"), data);
            emitEvent(pk.inviteeRoom, QStringLiteral("live_pk_start"), data);
            return data;
        };
    };
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/pk/accept"), answer(true));
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/pk/reject"), answer(false));
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/pk/cancel"),
                    [this, pkFor](const SealedRequest& r, qint64 me) {
                        Pk& pk = pkFor(body::integer(body::object(r), "pkId"));
                        // The counterpart of rejecting: the inviter's host may withdraw while the
                        // invitation is open, and the invited room is the one told.
                        if (pk.status != 1 || existingRoom(pk.inviterRoom).hostId != me) {
                            refusals::noRight();
                        }
                        emitEvent(pk.inviteeRoom, QStringLiteral("live_pk_cancel"), Json{{"pkId", pk.id}});
                        m_pks.erase(pk.id);
                        return Json();
                    });
    addUserEndpoint(svc, HttpMethod::Post, QStringLiteral("/live/pk/end"),
                    [this](const SealedRequest&, qint64 me) {
                        Pk* pk = pkOfRoom(ownRoom(me).id);
                        // Either host may end a fight or its punishment period. An invitation
                        // counts as no PK here; it is cancelled or rejected instead.
                        if (!pk || pk->status == 1) {
                            refuseRequest(400, QStringLiteral("当前没有 PK"));
                        }
                        finishPk(*pk, QStringLiteral("host_end"));
                        return Json();
                    });
    addUserEndpoint(svc, HttpMethod::Get, QStringLiteral("/live/pk/current"),
                    [this](const SealedRequest& r, qint64) {
                        // Open to everyone and in every stage, an invitation included. Null means
                        // the room is free, whereas an unknown room is refused.
                        const Pk* pk = pkOfRoom(existingRoom(queryId(r, "roomId")).id);
                        return pk ? pkJson(*pk) : Json();
                    });
}

// An animation without an address is given as null rather than as an empty text.
Json LiveDesk::giftJson(const Gift& g) const {
    return Json{{"id", g.id},
                {"name", utf8(g.name)},
                {"icon", utf8(g.icon)},
                {"price", g.priceCoins},
                {"giftType", utf8(g.type)},
                {"animationType", utf8(g.animationType)},
                {"animationUrl", g.animationUrl.isEmpty() ? Json() : Json(utf8(g.animationUrl))},
                {"backpackOnly", g.backpackOnly}};
}

// Null for an id not in the list, which callers must test. The pointer leads into m_gifts and
// holds while that list is unchanged.
const LiveDesk::Gift* LiveDesk::gift(qint64 giftId) const {
    for (const Gift& g : m_gifts) {
        if (g.id == giftId) {
            return &g;
        }
    }
    return nullptr;
}

} // namespace localsvc
