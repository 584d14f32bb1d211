// The live room page's PK views: the score bar and footer the stream layout carries during a battle, and the
// card over the room for the host's incoming invitation.

#include "live/live_room_controller.h"
#include "screens/live/live_room_screen.h"
#include "utils/async/spawn_detached.h"
#include "widgets/live/live_pk_views.h"
#include "widgets/live/live_stream_layout.h"

#include <algorithm>

namespace {

const QString kRoomPkTag = QStringLiteral("[Live]");
constexpr int kRoomPkCardSide = 16;
constexpr int kRoomPkCardTop = 68;
constexpr int kRoomPkCardMaxWidth = 420;

} // namespace

LivePkScoreBar* LiveRoomScreen::pkScoreBar() const {
    return m_pkScoreBar;
}

LivePkFooter* LiveRoomScreen::pkFooter() const {
    return m_pkFooter;
}

void LiveRoomScreen::buildPkCard() {
    m_pkInvite = new LivePkInviteCard(m_overlay);
    m_pkInvite->hide();
    connect(m_pkInvite, &LivePkInviteCard::acceptClicked, this, [this] {
        if (m_controller) {
            spawnDetached(this, guard(m_controller->acceptPk()), kRoomPkTag);
        }
    });
    connect(m_pkInvite, &LivePkInviteCard::rejectClicked, this, [this] {
        if (m_controller) {
            spawnDetached(this, guard(m_controller->rejectPk()), kRoomPkTag);
        }
    });
}

void LiveRoomScreen::updatePk() {
    const LiveRoomController* room = m_controller;
    const std::optional<LivePk>& pk = room->pk();
    const qint64 roomId = detailRoomId();
    // The layout owns the bars it is given and drops them when they go, so they are made anew per battle and
    // kept while it runs, which lets the bar glide between scores.
    if (pk && pk->isBattle()) {
        if (!m_pkScoreBar || !m_pkFooter) {
            m_pkScoreBar = new LivePkScoreBar;
            m_pkFooter = new LivePkFooter;
            m_stream->setPkBars(m_pkScoreBar, m_pkFooter);
        }
        m_pkScoreBar->setPk(pk, roomId);
        m_pkFooter->setPk(pk, roomId);
    } else if (m_pkScoreBar || m_pkFooter) {
        m_stream->setPkBars(nullptr, nullptr);
    }

    const std::optional<LivePk>& invite = room->incomingPkInvite();
    const bool inviteShown = isHostMode() && invite.has_value();
    if (inviteShown) {
        m_pkInvite->setInvite(invite, room->pkBusy());
    } else if (!m_pkInvite->isHidden()) {
        // Stops its countdown too.
        m_pkInvite->setInvite(std::nullopt, false);
    }
    m_pkInvite->setVisible(inviteShown);
}

void LiveRoomScreen::placePkCard(int width) {
    const int cardWidth = std::min(kRoomPkCardMaxWidth, std::max(0, width - 2 * kRoomPkCardSide));
    const int cardHeight = m_pkInvite->sizeHint().height();
    m_pkInvite->setGeometry((width - cardWidth) / 2, kRoomPkCardTop, cardWidth, cardHeight);
}
