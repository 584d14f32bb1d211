#include "live/live_room_public_screen.h"

#include "live/live_api.h"
#include "live/live_entry_effects.h"
#include "live/live_format.h"
#include "live/live_gift_effects.h"
#include "live/live_wealth_registry.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/failure_classifier.h"
#include "utils/shown_text.h"

#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <variant>

namespace {

const QString kPublicScreenTag = QStringLiteral("[Live]");

// Shared by every room of the process, so two entries of one user animate as two banners.
std::atomic<qint64> publicScreenEntryBanners{0};

bool isCoHostOrPkEvent(const QString& type) {
    static const QSet<QString> types{
        QStringLiteral("live_cohost_apply"),  QStringLiteral("live_cohost_cancel"),
        QStringLiteral("live_cohost_reject"), QStringLiteral("live_cohost_accept"),
        QStringLiteral("live_cohost_end"),    QStringLiteral("live_pk_invite"),
        QStringLiteral("live_pk_cancel"),     QStringLiteral("live_pk_reject"),
        QStringLiteral("live_pk_start"),      QStringLiteral("live_pk_score"),
        QStringLiteral("live_pk_settle"),     QStringLiteral("live_pk_end")};
    return types.contains(type);
}

bool isFloodEvent(const QString& type) {
    return type == u"live_gift" || type == u"live_like" || type == u"live_enter";
}

// The amount in whole units, halves away from zero.
QString wholeUnits(LiveMoney amount) {
    const qint64 cents = amount.cents;
    const qint64 units = cents >= 0 ? (cents + 50) / 100 : -((-cents + 50) / 100);
    return QString::number(units);
}

} // namespace

LiveRoomPublicScreen::LiveRoomPublicScreen(Room& room, QObject* parent)
    : QObject(parent)
    , m_room(room) {}

LiveRoomPublicScreen::~LiveRoomPublicScreen() = default;

// ---- Lines

void LiveRoomPublicScreen::pushChat(const LiveChatMessage& line) {
    if (m_chatIds.contains(line.id)) {
        return;
    }
    m_chat.append(line);
    m_chatIds.insert(line.id);
    while (m_chat.size() > maxLines) {
        m_chatIds.remove(m_chat.first().id);
        m_chat.removeFirst();
    }
    notifyChanged();
}

// The clock reads milliseconds, so lines made in one instant get a sequence number besides the time; the
// time alone would make them repeats of each other.
QString LiveRoomPublicScreen::nextSystemId() {
    const qint64 micros = Clock::instance().nowMs() * 1000;
    return QStringLiteral("sys_%1_%2").arg(micros).arg(++m_lineSequence);
}

QString LiveRoomPublicScreen::nextEntryId(const QString& userId) {
    const qint64 micros = Clock::instance().nowMs() * 1000;
    return QStringLiteral("enter_%1_%2_%3").arg(userId).arg(micros).arg(++m_lineSequence);
}

void LiveRoomPublicScreen::addSystem(const QString& text) {
    LiveChatMessage line;
    line.id = nextSystemId();
    line.kind = LiveChatKind::system;
    line.text = text;
    pushChat(line);
}

QString LiveRoomPublicScreen::entryName(const QString& userId, const QString& name) {
    return name.isEmpty() ? QStringLiteral("用户") + userId : ShownText::cut(name, ShownText::nameChars);
}

bool LiveRoomPublicScreen::isMe(const QString& id) const {
    // Before the user is known no event is about him, whatever an event without a target would match.
    return !id.isEmpty() && id == m_room.me().id;
}

// ---- What the room's messaging delivers

void LiveRoomPublicScreen::notifyChanged() {
    if (!m_inIncoming) {
        m_room.changed();
        return;
    }
    if (!m_frame) {
        m_frame = Clock::instance().createTimer(this);
        m_frame->setSingleShot(true);
        connect(m_frame, &ClockTimer::timeout, this, &LiveRoomPublicScreen::endFrame);
    }
    if (!m_frame->isActive()) {
        m_frame->start(frameMs);
    }
}

void LiveRoomPublicScreen::endFrame() {
    if (!m_disposed && !m_room.disposed()) {
        m_room.changed();
    }
}

void LiveRoomPublicScreen::onIm(const LiveImIncoming& item) {
    if (m_disposed || m_room.disposed()) {
        return;
    }
    const QString room = m_room.imRoomId();
    if (room.isEmpty()) {
        return;
    }
    // Lines, gifts, likes and entries come in floods; the rest (moderation, co-hosts, packets) is told
    // at once.
    const auto* serverEvent = std::get_if<LiveImServerEvent>(&item);
    const bool flood = !serverEvent || isFloodEvent(serverEvent->event.type());
    const bool outer = !m_inIncoming;
    m_inIncoming = m_inIncoming || flood;
    const auto restore = qScopeGuard([this, outer] {
        if (outer) {
            m_inIncoming = false;
        }
    });
    if (const auto* chat = std::get_if<LiveImChat>(&item)) {
        if (chat->roomId == room) {
            pushChat(chat->message);
        }
    } else if (const auto* event = std::get_if<LiveImServerEvent>(&item)) {
        if (event->roomId == room) {
            onServerEvent(event->event);
        }
    } else if (const auto* joined = std::get_if<LiveImMembersJoined>(&item)) {
        if (joined->roomId == room) {
            onMembersJoined(*joined);
        }
    }
}

void LiveRoomPublicScreen::onMembersJoined(const LiveImMembersJoined& joined) {
    const qint64 now = Clock::instance().nowMs();
    for (auto it = m_recentEntries.begin(); it != m_recentEntries.end();) {
        it = now - it.value() > recentEntryMs ? m_recentEntries.erase(it) : std::next(it);
    }
    int made = 0;
    for (const RoomMember& member : joined.members) {
        if (made == maxJoinLines) {
            break;
        }
        if (m_recentEntries.contains(member.userId)) {
            continue;
        }
        LiveChatMessage line;
        line.id = nextEntryId(member.userId);
        line.kind = LiveChatKind::enter;
        line.text = QStringLiteral("来了");
        line.senderId = member.userId;
        line.senderName = entryName(member.userId, member.userName);
        pushChat(line);
        ++made;
    }
}

void LiveRoomPublicScreen::onServerEvent(const LiveImEvent& event) {
    const QString& type = event.type();
    const QString target = event.str("targetId");
    if (type == u"live_mute") {
        m_mutedUsers.insert(target);
    } else if (type == u"live_unmute") {
        m_mutedUsers.remove(target);
    }

    if (isCoHostOrPkEvent(type)) {
        m_room.onCoHostOrPkEvent(event);
    } else if (type == u"live_gift") {
        onGift(LiveGiftEvent::fromIm(event));
    } else if (type == u"live_like") {
        onLike(event);
    } else if (type == u"live_enter") {
        const QString userId = event.str("userId");
        if (userId.isEmpty() || userId == m_room.me().id) {
            return;
        }
        const QString avatar = event.str("avatar");
        playEntry(userId, entryName(userId, event.str("nickName")),
                  avatar.isEmpty() ? std::nullopt : std::optional<QString>(avatar), event.integer("level"));
    } else if (type == u"live_mute" || type == u"live_unmute") {
        if (isMe(target)) {
            m_isMuted = type == u"live_mute";
            addSystem(m_isMuted ? QStringLiteral("你已被禁言") : QStringLiteral("你已被解除禁言"));
        }
    } else if (type == u"live_kick") {
        if (isMe(target)) {
            m_room.end(QStringLiteral("您已被移出直播间"));
        }
    } else if (type == u"live_end") {
        onLiveEnd(event.str("reason"), event.str("message"));
    } else if (type == u"live_room_update") {
        m_room.applyRoomUpdate(event.str("title"), event.str("notice"));
        notifyChanged();
    } else if (type == u"live_room_admin_add" || type == u"live_room_admin_remove") {
        const bool add = type == u"live_room_admin_add";
        setRoomAdmin(target, add);
        if (isMe(target) && !m_room.isHost() &&
            m_room.setMyRole(add ? LiveRole::roomAdmin : LiveRole::viewer)) {
            addSystem(add ? QStringLiteral("你已被主播设为房管") : QStringLiteral("你的房管身份已被取消"));
        }
        notifyChanged();
    } else if (type == u"live_red_packet") {
        const LiveRedPacket packet = LiveRedPacket::fromJson(event.data());
        if (upsertRedPacket(packet)) {
            announceRedPacket(packet);
        }
        notifyChanged();
    } else if (type == u"live_red_packet_end") {
        const qint64 packetId = event.integer("packetId");
        for (LiveRedPacket& held : m_redPackets) {
            if (held.packetId == packetId) {
                held = held.copyWith({.status = event.integer("status"), .remainCount = 0});
                notifyChanged();
                break;
            }
        }
    }
}

void LiveRoomPublicScreen::onLiveEnd(const QString& reason, const QString& message) {
    if (reason == u"restart") {
        return;
    }
    if (m_room.isHost()) {
        if (m_room.stopping()) {
            return;
        }
        if (reason == u"admin") {
            m_room.end(message.isEmpty() ? QStringLiteral("直播已被管理员关闭")
                                         : QStringLiteral("直播已被管理员关闭：") + message);
            return;
        }
        if (reason == u"timeout") {
            m_room.end(QStringLiteral("网络中断过久，直播已自动结束"));
            return;
        }
    }
    m_room.end(QStringLiteral("直播已结束"));
}

// ---- Gifts

void LiveRoomPublicScreen::onGift(const LiveGiftEvent& event) {
    if (!m_room.giftEffects().add(event)) {
        return;
    }
    LiveChatMessage line;
    line.id = QStringLiteral("gift_") + event.giftLogId;
    line.kind = LiveChatKind::gift;
    line.text = QStringLiteral("送出 ") + event.gift.name +
                (event.count >= 2 ? QStringLiteral(" ×") + QString::number(event.count) : QString());
    line.senderId = event.senderId;
    line.senderName = event.senderName;
    line.avatar = liveMediaUrl(event.senderAvatar);
    line.wealthLevel = event.senderLevel;
    pushChat(line);

    if (event.levelUp && event.senderLevel > 0) {
        QString tag = QStringLiteral("Lv.") + QString::number(event.senderLevel);
        if (const std::optional<LiveWealthLevel> level =
                m_room.wealthLevels().of(event.senderLevel)) {
            tag += u' ' + level->name;
        }
        addSystem(isMe(event.senderId)
                      ? QStringLiteral("恭喜你的财富等级升至 ") + tag
                      : QStringLiteral("恭喜 ") + event.senderName + QStringLiteral(" 财富等级升至 ") + tag);
    }
}

template <typename T>
QCoro::Task<T> LiveRoomPublicScreen::reloadingOnUnknownOutcome(QCoro::Task<T> request, bool packets) {
    QPointer self(this);
    std::optional<T> answer;
    std::exception_ptr failure;
    try {
        answer = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self) {
            QCoro::Task<> reloading = reloadAfterUnknownOutcome(failure, packets);
            co_await std::move(reloading);
        }
        std::rethrow_exception(failure);
    }
    co_return std::move(*answer);
}

bool LiveRoomPublicScreen::canSendGift() const {
    return !m_room.isHost() && m_room.phase() == LiveRoomPhase::living && m_room.restRoomId() > 0;
}

QCoro::Task<LiveSendGiftResult> LiveRoomPublicScreen::sendGift(LiveGift gift, std::optional<QString> comboId,
                                                               qint64 count, LiveGiftSource source) {
    if (!canSendGift()) {
        throw LiveApiError::refusal(QStringLiteral("主播未开播，暂时不能送礼"));
    }
    QPointer self(this);
    QCoro::Task<LiveSendGiftResult> sending = reloadingOnUnknownOutcome(
        LiveApi::sendGift(m_room.restRoomId(), gift.id, count, source, comboId), false);
    const LiveSendGiftResult result = co_await std::move(sending);
    if (!self) {
        co_return result;
    }
    if (result.balance) {
        applyBalance(++m_balanceAsked, *result.balance);
    }
    if (result.wealthLevel > 0) {
        m_room.setMyWealthLevel(result.wealthLevel);
    }
    const Me me = m_room.me();
    LiveGiftEvent shown;
    shown.giftLogId = result.giftLogId;
    shown.senderId = me.id;
    shown.senderName = me.name;
    shown.senderAvatar = me.avatar;
    shown.gift = gift;
    shown.count = std::max<qint64>(1, count);
    shown.comboId = comboId;
    shown.senderLevel = me.wealthLevel;
    shown.levelUp = result.levelUp;
    onGift(shown);
    notifyChanged();
    co_return result;
}

QCoro::Task<LiveMoney> LiveRoomPublicScreen::refreshBalance() {
    QPointer self(this);
    const quint64 sequence = ++m_balanceAsked;
    QCoro::Task<LiveMoney> reading = LiveApi::balance();
    const LiveMoney coins = co_await std::move(reading);
    if (self && sequence > m_balanceApplied) {
        applyBalance(sequence, coins);
        notifyChanged();
    }
    co_return coins;
}

QCoro::Task<> LiveRoomPublicScreen::reloadAfterUnknownOutcome(std::exception_ptr failure, bool packets) {
    if (FailureClassifier::ofException(failure) != FailureKind::unknownOutcome) {
        co_return;
    }
    QPointer self(this);
    QCoro::Task<bool> balance =
        bestEffort(refreshBalance(), kPublicScreenTag, QStringLiteral("balance after an unknown outcome"));
    co_await std::move(balance);
    if (self && packets) {
        QCoro::Task<> loading = self->loadRedPackets();
        co_await std::move(loading);
    }
}

void LiveRoomPublicScreen::applyBalance(quint64 sequence, LiveMoney balance) {
    if (sequence > m_balanceApplied) {
        m_balanceApplied = sequence;
        m_balance = balance;
    }
}

// ---- Likes

void LiveRoomPublicScreen::setLikeCount(qint64 count) {
    m_likeCount = count;
}

void LiveRoomPublicScreen::addLikeTick() {
    ++m_likeTicks;
    Q_EMIT likeTicksChanged(m_likeTicks);
}

void LiveRoomPublicScreen::like() {
    if (m_room.isHost()) {
        return;
    }
    if (m_room.phase() == LiveRoomPhase::living) {
        ++m_pendingLikes;
    }
    addLikeTick();
}

QCoro::Task<> LiveRoomPublicScreen::flushLikes() {
    const qint64 roomId = m_room.restRoomId();
    if (m_pendingLikes <= 0 || roomId <= 0) {
        co_return;
    }
    const qint64 count = m_pendingLikes;
    m_pendingLikes = 0;
    QCoro::Task<bool> sending =
        bestEffort(LiveApi::like(roomId, count), kPublicScreenTag, QStringLiteral("like flush failed"));
    co_await std::move(sending);
}

void LiveRoomPublicScreen::onLike(const LiveImEvent& event) {
    const qint64 total = event.integer("totalLikes");
    if (total > m_likeCount) {
        m_likeCount = total;
        notifyChanged();
    }
    if (isMe(event.str("senderId"))) {
        return;
    }
    const qint64 count = std::clamp<qint64>(event.integer("count"), 0, maxLikesPerEvent);
    m_likeBacklog = std::min<qint64>(maxLikeBacklog, m_likeBacklog + count);
    if (m_likeBacklog == 0 || m_disposed) {
        return;
    }
    if (!m_likePacing) {
        m_likePacing = Clock::instance().createTimer(this);
        connect(m_likePacing, &ClockTimer::timeout, this, &LiveRoomPublicScreen::onLikePacingTick);
    }
    if (!m_likePacing->isActive()) {
        m_likePacing->start(likePacingMs);
    }
}

void LiveRoomPublicScreen::onLikePacingTick() {
    if (m_disposed || m_room.disposed() || m_likeBacklog <= 0) {
        m_likePacing->stop();
        return;
    }
    --m_likeBacklog;
    addLikeTick();
}

// ---- Entries with a wealth level

void LiveRoomPublicScreen::playEntry(const QString& userId, const QString& name,
                                     const std::optional<QString>& avatar, qint64 level) {
    if (m_disposed || m_room.disposed() || level <= 0) {
        return;
    }
    m_recentEntries.insert(userId, Clock::instance().nowMs());

    qsizetype last = -1;
    for (qsizetype i = m_chat.size() - 1; i >= 0; --i) {
        if (m_chat[i].kind == LiveChatKind::enter && m_chat[i].senderId == userId) {
            last = i;
            break;
        }
    }
    if (last < 0 || last < m_chat.size() - entryLookback) {
        LiveChatMessage line;
        line.id = nextEntryId(userId);
        line.kind = LiveChatKind::enter;
        line.text = QStringLiteral("来了");
        line.senderId = userId;
        line.senderName = name;
        line.avatar = liveMediaUrl(avatar);
        line.wealthLevel = level;
        pushChat(line);
    } else {
        m_chat[last] = m_chat[last].withLevel(level);
        notifyChanged();
    }

    const std::optional<LiveWealthLevel> wealth = m_room.wealthLevels().of(level);
    if (!wealth || !wealth->hasEntryEffect()) {
        return;
    }
    m_room.entryEffects().add(LiveEntryBanner{++publicScreenEntryBanners, name, avatar, level});
    if (wealth->entryEffect != u"animation") {
        return;
    }
    const std::optional<QString> url = liveMediaUrl(wealth->entryAnimationUrl);
    if (!url) {
        return;
    }
    LiveGiftEvent entrance;
    entrance.senderId = userId;
    entrance.senderName = name;
    entrance.senderAvatar = avatar;
    entrance.count = 1;
    entrance.gift.id = 0;
    entrance.gift.name = wealth->name;
    entrance.gift.giftType = QStringLiteral("luxury");
    entrance.gift.animationType = wealth->entryAnimationType.value_or(QStringLiteral("svga"));
    entrance.gift.animationUrl = url;
    m_room.giftEffects().addFullscreen(entrance);
}

// ---- Chat

void LiveRoomPublicScreen::setMuted(bool muted) {
    m_isMuted = muted;
}

QCoro::Task<> LiveRoomPublicScreen::sendChat(QString text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        co_return;
    }
    if (m_isMuted) {
        throw LiveApiError::refusal(QStringLiteral("你已被禁言"));
    }
    if (!m_room.imJoined()) {
        throw LiveApiError::refusal(QStringLiteral("聊天室未连接"));
    }
    QPointer self(this);
    QCoro::Task<> checking = LiveApi::checkChat(m_room.restRoomId(), trimmed);
    co_await std::move(checking);
    if (!self) {
        co_return;
    }
    const Me me = m_room.me();
    QCoro::Task<LiveChatMessage> sending =
        m_room.im().sendChat(m_room.imRoomId(), trimmed, me.avatar, me.wealthLevel, me.name);
    const LiveChatMessage line = co_await std::move(sending);
    if (self) {
        pushChat(line);
    }
}

// ---- Red packets

bool LiveRoomPublicScreen::upsertRedPacket(const LiveRedPacket& packet) {
    if (packet.packetId <= 0) {
        return false;
    }
    const auto held = std::find_if(m_redPackets.begin(), m_redPackets.end(),
                                   [&](const LiveRedPacket& p) { return p.packetId == packet.packetId; });
    if (held == m_redPackets.end()) {
        m_redPackets.append(packet);
        m_redPackets.removeIf(
            [&](const LiveRedPacket& p) { return p.packetId != packet.packetId && !p.isActive(); });
        return true;
    }
    if (held->claimedByMe) {
        *held = packet.copyWith({.claimedByMe = true, .myAmount = held->myAmount});
    } else {
        *held = packet;
    }
    return false;
}

void LiveRoomPublicScreen::announceRedPacket(const LiveRedPacket& packet) {
    const qint64 remainMs = packet.openRemainMs();
    // Rounded up, a packet announced a moment after it was sent still reads as its own delay ("1 分钟"),
    // never as a second less.
    const QString timing = remainMs / 1000 > 4
                               ? formatLiveSpan((remainMs + 999) / 1000) + QStringLiteral("后开抢")
                               : QStringLiteral("快来抢");
    LiveChatMessage line;
    line.id = QStringLiteral("rp_") + QString::number(packet.packetId);
    line.kind = LiveChatKind::system;
    line.text = packet.displaySender() + QStringLiteral(" 发了一个 ") + wholeUnits(packet.totalAmount) +
                QStringLiteral(" 元的红包，") + timing +
                (packet.followOnly ? QStringLiteral("（仅粉丝可抢）") : QString());
    line.redPacketId = packet.packetId;
    pushChat(line);
}

QCoro::Task<> LiveRoomPublicScreen::fetchRedPackets(qint64 roomId) {
    QPointer self(this);
    QCoro::Task<QList<LiveRedPacket>> listing = LiveApi::redPackets(roomId);
    const QList<LiveRedPacket> list = co_await std::move(listing);
    if (!self || m_disposed || m_room.disposed()) {
        co_return;
    }
    m_redPackets = list;
    notifyChanged();
}

QCoro::Task<> LiveRoomPublicScreen::loadRedPackets() {
    const qint64 roomId = m_room.restRoomId();
    if (roomId <= 0 || m_disposed || m_room.disposed()) {
        co_return;
    }
    QCoro::Task<bool> loading =
        bestEffort(fetchRedPackets(roomId), kPublicScreenTag, QStringLiteral("load red packets"));
    co_await std::move(loading);
}

QCoro::Task<LiveRedPacket> LiveRoomPublicScreen::sendRedPacket(std::optional<QString> blessing,
                                                               qint64 delaySeconds, bool followOnly,
                                                               qint64 totalAmount, qint64 totalCount) {
    QPointer self(this);
    QCoro::Task<LiveRedPacketSent> sending = reloadingOnUnknownOutcome(
        LiveApi::sendRedPacket(m_room.restRoomId(), totalAmount, totalCount, delaySeconds, followOnly, blessing),
        true);
    const LiveRedPacketSent sent = co_await std::move(sending);
    if (!self) {
        co_return sent.packet;
    }
    if (sent.balance) {
        applyBalance(++m_balanceAsked, *sent.balance);
    }
    if (upsertRedPacket(sent.packet)) {
        announceRedPacket(sent.packet);
    }
    notifyChanged();
    co_return sent.packet;
}

QCoro::Task<LiveRedPacketGrab> LiveRoomPublicScreen::grabRedPacket(LiveRedPacket packet) {
    QPointer self(this);
    QCoro::Task<LiveRedPacketGrab> grabbing =
        reloadingOnUnknownOutcome(LiveApi::grabRedPacket(packet.packetId), true);
    const LiveRedPacketGrab grab = co_await std::move(grabbing);
    if (!self) {
        co_return grab;
    }
    if (grab.balance) {
        applyBalance(++m_balanceAsked, *grab.balance);
    }
    if (grab.packet) {
        for (LiveRedPacket& held : m_redPackets) {
            if (held.packetId == grab.packet->packetId) {
                held = *grab.packet;
                break;
            }
        }
    }
    notifyChanged();
    co_return grab;
}

bool LiveRoomPublicScreen::canGrabRedPacket(const LiveRedPacket& packet) const {
    return !m_room.isHost() && QString::number(packet.senderId) != m_room.me().id;
}

QCoro::Task<> LiveRoomPublicScreen::followHostForRedPacket() {
    if (m_room.isFollowing()) {
        co_return;
    }
    QCoro::Task<> following = m_room.toggleFollow();
    co_await std::move(following);
}

std::optional<LiveRedPacket> LiveRoomPublicScreen::redPacketById(qint64 packetId) const {
    for (const LiveRedPacket& held : m_redPackets) {
        if (held.packetId == packetId) {
            return held;
        }
    }
    return std::nullopt;
}

QList<LiveRedPacket> LiveRoomPublicScreen::redPackets() const {
    QList<LiveRedPacket> active;
    for (const LiveRedPacket& held : m_redPackets) {
        if (held.isActive()) {
            active.append(held);
        }
    }
    std::stable_sort(active.begin(), active.end(),
                     [](const LiveRedPacket& a, const LiveRedPacket& b) { return a.openAtMs < b.openAtMs; });
    return active;
}

QList<LiveRedPacket> LiveRoomPublicScreen::shownRedPackets() const {
    const auto rank = [this](const LiveRedPacket& p) {
        if (p.claimedByMe) {
            return 2;
        }
        return canGrabRedPacket(p) ? 0 : 1;
    };
    QList<LiveRedPacket> shown = redPackets();
    std::stable_sort(shown.begin(), shown.end(), [&](const LiveRedPacket& a, const LiveRedPacket& b) {
        const int ra = rank(a);
        const int rb = rank(b);
        return ra != rb ? ra < rb : a.openAtMs < b.openAtMs;
    });
    return shown;
}

int LiveRoomPublicScreen::pendingRedPacketCount() const {
    int count = 0;
    for (const LiveRedPacket& held : m_redPackets) {
        if (held.isActive() && !held.claimedByMe) {
            ++count;
        }
    }
    return count;
}

// ---- Muted users and room admins

void LiveRoomPublicScreen::setUserMuted(const QString& id, bool muted) {
    if (muted) {
        m_mutedUsers.insert(id);
    } else {
        m_mutedUsers.remove(id);
    }
}

void LiveRoomPublicScreen::setRoomAdmin(const QString& id, bool admin) {
    if (admin) {
        m_roomAdmins.insert(id);
    } else {
        m_roomAdmins.remove(id);
    }
}

void LiveRoomPublicScreen::replaceMutedUsers(const QSet<QString>& ids) {
    m_mutedUsers = ids;
}

void LiveRoomPublicScreen::replaceRoomAdmins(const QSet<QString>& ids) {
    m_roomAdmins = ids;
}

void LiveRoomPublicScreen::dispose() {
    m_disposed = true;
    if (m_frame) {
        m_frame->stop();
    }
    if (m_likePacing) {
        m_likePacing->stop();
    }
}
