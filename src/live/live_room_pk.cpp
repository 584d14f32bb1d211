// PK battles of a live room: the host's operations under one guard, the reload of the service's current PK,
// the PK's server events and the periodic check of deadlines.

#include "live/live_api.h"
#include "live/live_room_controller.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <exception>

namespace {

const QString kRoomPkTag = QStringLiteral("[Live]");
const QString kRoomPkBusyText = QStringLiteral("操作进行中，请稍候");

bool roomPkHasId(const std::optional<LivePk>& pk, qint64 pkId) {
    return pk && pk->pkId == pkId;
}

} // namespace

QCoro::Task<> LiveRoomController::pkGuard(std::function<QCoro::Task<>()> body) {
    if (m_pkBusy) {
        throw LiveApiError::refusal(kRoomPkBusyText);
    }
    QCoro::Task<> running = whileBusy(&LiveRoomController::m_pkBusy, std::move(body));
    co_await std::move(running);
}

QCoro::Task<> LiveRoomController::invitePk(LivePkCandidate candidate) {
    QCoro::Task<> guarded = pkGuard([this, candidate]() -> QCoro::Task<> {
        if (!m_isHost || m_phase != LiveRoomPhase::living) {
            throw LiveApiError::refusal(QStringLiteral("开播后才能 PK"));
        }
        if (m_pk) {
            throw LiveApiError::refusal(isInPk() ? QStringLiteral("正在 PK 中")
                                                 : QStringLiteral("已有等待中的邀请"));
        }
        if (!m_onMic.isEmpty()) {
            throw LiveApiError::refusal(QStringLiteral("请先结束连麦再发起 PK"));
        }
        QPointer self(this);
        QCoro::Task<LivePk> inviting = LiveApi::pkInvite(candidate.roomId);
        const LivePk invited = co_await std::move(inviting);
        if (!self || m_disposed) {
            co_return;
        }
        // The battle's own event may have come first: it is newer than the invitation's answer.
        if (!roomPkHasId(m_pk, invited.pkId)) {
            m_pk = invited;
        }
        addSystem(QStringLiteral("已向 ") + candidate.displayName() + QStringLiteral(" 发起 PK 邀请"));
        notify();
    });
    co_await std::move(guarded);
}

QCoro::Task<> LiveRoomController::acceptPk() {
    QCoro::Task<> guarded = pkGuard([this]() -> QCoro::Task<> {
        if (!m_incomingPkInvite) {
            co_return;
        }
        QPointer self(this);
        const qint64 pkId = m_incomingPkInvite->pkId;
        const auto dropInvite = [this, pkId] {
            if (roomPkHasId(m_incomingPkInvite, pkId)) {
                m_incomingPkInvite.reset();
            }
        };
        std::optional<LivePk> answer;
        std::exception_ptr failure;
        try {
            QCoro::Task<LivePk> accepting = LiveApi::pkAccept(pkId);
            answer = co_await std::move(accepting);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || m_disposed) {
            if (failure) {
                std::rethrow_exception(failure);
            }
            co_return;
        }
        if (failure) {
            dropInvite();
            notify();
            std::rethrow_exception(failure);
        }
        // The start event may have come first and moved the PK on (scores, settlement): keep that.
        if (!(roomPkHasId(m_pk, answer->pkId) && m_pk->status >= answer->status)) {
            applyPk(*answer, true);
        }
        dropInvite();
        notify();
    });
    co_await std::move(guarded);
}

QCoro::Task<> LiveRoomController::rejectPk() {
    QCoro::Task<> guarded = pkGuard([this]() -> QCoro::Task<> {
        if (!m_incomingPkInvite) {
            co_return;
        }
        const qint64 pkId = m_incomingPkInvite->pkId;
        m_incomingPkInvite.reset();
        notify();
        QCoro::Task<> rejecting = LiveApi::pkReject(pkId);
        co_await std::move(rejecting);
    });
    co_await std::move(guarded);
}

QCoro::Task<> LiveRoomController::cancelPkInvite() {
    QCoro::Task<> guarded = pkGuard([this]() -> QCoro::Task<> {
        if (!m_pk || m_pk->status != 1) {
            co_return;
        }
        QPointer self(this);
        const qint64 pkId = m_pk->pkId;
        QCoro::Task<> cancelling = LiveApi::pkCancel(pkId);
        co_await std::move(cancelling);
        if (!self || m_disposed) {
            co_return;
        }
        if (roomPkHasId(m_pk, pkId) && m_pk->status == 1) {
            m_pk.reset();
            notify();
        }
    });
    co_await std::move(guarded);
}

QCoro::Task<> LiveRoomController::endPk() {
    QCoro::Task<> guarded = pkGuard([this]() -> QCoro::Task<> {
        if (!isInPk() || m_pk->pkId == 0) {
            co_return;
        }
        QPointer self(this);
        const qint64 pkId = m_pk->pkId;
        QCoro::Task<> ending = LiveApi::pkEnd();
        co_await std::move(ending);
        if (!self || m_disposed) {
            co_return;
        }
        // The end event normally clears the PK first; if it got lost, ask the service.
        ClockTimer* reload = Clock::instance().createTimer(this);
        reload->setSingleShot(true);
        connect(reload, &ClockTimer::timeout, this, [this, reload, pkId] {
            reload->deleteLater();
            if (roomPkHasId(m_pk, pkId)) {
                spawnDetached(this, loadPk(), kRoomPkTag);
            }
        });
        reload->start(pkReloadAfterEndMs);
    });
    co_await std::move(guarded);
}

QCoro::Task<QList<LivePkCandidate>> LiveRoomController::loadPkCandidates(QString keyword) {
    const QString trimmed = keyword.trimmed();
    QCoro::Task<QList<LivePkCandidate>> loading =
        LiveApi::pkCandidates(trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed));
    co_return co_await std::move(loading);
}

QCoro::Task<> LiveRoomController::loadPk() {
    const qint64 roomId = m_detail ? m_detail->roomId : 0;
    if (roomId <= 0 || m_disposed) {
        co_return;
    }
    QPointer self(this);
    std::optional<LivePk> current;
    try {
        QCoro::Task<std::optional<LivePk>> loading = LiveApi::pkCurrent(roomId);
        current = co_await std::move(loading);
    } catch (...) {
        logDebug(kRoomPkTag, QStringLiteral("load pk: ") + ::errorText(std::current_exception()));
        co_return;
    }
    if (!self || m_disposed) {
        co_return;
    }
    if (!current) {
        if (m_pk) {
            m_pk.reset();
            syncViews();
        }
        co_return;
    }
    if (current->status == 1) {
        // Only the two hosts keep an invitation; a viewer's room shows nothing of it.
        if (QString::number(current->inviter.hostId) == m_myId) {
            m_pk = current;
        } else if (QString::number(current->invitee.hostId) == m_myId) {
            m_incomingPkInvite = current;
        }
        notify();
        co_return;
    }
    applyPk(*current);
}

void LiveRoomController::applyPk(const LivePk& pk, bool announce) {
    const qint64 roomId = m_detail ? m_detail->roomId : 0;
    if (roomId <= 0 || !ownPkSide(pk)) {
        return;
    }
    const std::optional<LivePk> previous = m_pk;
    m_pk = pk;
    if (pk.isBattle()) {
        m_incomingPkInvite.reset();
    }
    if (announce && (!previous || previous->status != pk.status)) {
        if (pk.status == 2) {
            const LivePkSide* opponent = opponentPkSide(pk);
            addSystem(QStringLiteral("PK 开始！对手：") + (opponent ? opponent->displayName() : QString()) +
                      QStringLiteral("，送礼为主播助力"));
        } else if (pk.status == 3) {
            addSystem(pkResultText(pk));
        }
    }
    syncViews();
}

QString LiveRoomController::pkResultText(const LivePk& pk) const {
    const LivePkSide* own = ownPkSide(pk);
    if (pk.winnerHostId == 0 || !own) {
        return QStringLiteral("PK 结果：平局");
    }
    if (pk.winnerHostId == own->hostId) {
        return QStringLiteral("PK 胜利！");
    }
    return pk.status == 3 ? QStringLiteral("PK 失败，惩罚时间开始") : QStringLiteral("PK 失败");
}

QCoro::Task<> LiveRoomController::checkPk() {
    const qint64 now = Clock::instance().nowMs();
    if (m_incomingPkInvite && (!m_incomingPkInvite->deadlineMs || now >= *m_incomingPkInvite->deadlineMs)) {
        m_incomingPkInvite.reset();
        notify();
    }
    if (!m_pk) {
        co_return;
    }
    if (m_pk->deadlineMs && now - *m_pk->deadlineMs <= pkDeadlineGraceMs) {
        co_return;
    }
    QCoro::Task<> loading = loadPk();
    co_await std::move(loading);
}

void LiveRoomController::onPkEvent(const LiveImEvent& event) {
    const QString& type = event.type();
    if (type == u"live_pk_invite") {
        const LivePk pk = LivePk::fromJson(event.data());
        if (m_isHost && QString::number(pk.invitee.hostId) == m_myId) {
            m_incomingPkInvite = pk;
            addSystem(pk.inviter.displayName() + QStringLiteral(" 邀请你 PK"));
            notify();
        }
    } else if (type == u"live_pk_cancel") {
        const qint64 pkId = event.integer("pkId");
        if (roomPkHasId(m_incomingPkInvite, pkId)) {
            m_incomingPkInvite.reset();
            notify();
        }
        if (roomPkHasId(m_pk, pkId) && m_pk->status == 1) {
            m_pk.reset();
            addSystem(QStringLiteral("对方未响应 PK 邀请"));
        }
    } else if (type == u"live_pk_reject") {
        const qint64 pkId = event.integer("pkId");
        if (roomPkHasId(m_pk, pkId) && m_pk->status == 1) {
            m_pk.reset();
            addSystem(QStringLiteral("对方拒绝了 PK 邀请"));
        }
    } else if (type == u"live_pk_start" || type == u"live_pk_settle") {
        applyPk(LivePk::fromJson(event.data()), true);
    } else if (type == u"live_pk_score") {
        if (roomPkHasId(m_pk, event.integer("pkId")) && m_pk->status == 2) {
            m_pk = m_pk->withScores(event.number("inviterScore"), event.number("inviteeScore"));
            notify();
        }
    } else if (type == u"live_pk_end") {
        const LivePk ended = LivePk::fromJson(event.data());
        if (!roomPkHasId(m_pk, ended.pkId)) {
            return;
        }
        const qint64 status = m_pk->status;
        m_pk.reset();
        if (status != 3) {
            addSystem(pkResultText(ended));
        }
        addSystem(ended.endReason.value_or(QString()) == u"live_end" ? QStringLiteral("对方已下播，PK 结束")
                                                                     : QStringLiteral("PK 已结束"));
        syncViews();
    }
}
