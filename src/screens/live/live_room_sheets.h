#pragma once

#include "live/live_models.h"
#include "live/live_room_models.h"
#include "screens/live/live_rank_sheet.h"
#include "screens/live/live_user_card_sheet.h"
#include "screens/live/live_viewer_list_sheet.h"

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include <functional>

class LiveRoomController;
class LiveWealthRegistry;
class QWidget;

// The sheets the live room page opens; each screen's own show function unless a test says otherwise. Each is
// awaited by the page's action that opens it.
struct LiveRoomSheets {
    using ForRoom = std::function<QCoro::Task<>(QWidget* context, LiveRoomController* controller)>;
    using ForId = std::function<QCoro::Task<>(QWidget* context, qint64 id)>;

    ForRoom giftPanel;
    ForRoom redPacketSend;
    std::function<QCoro::Task<>(QWidget* context, LiveRoomController* controller, LiveRedPacket packet)>
        redPacketDialog;
    ForId redPacketDetail;
    ForRoom redPacketList;
    ForId share;
    ForRoom coHost;
    ForRoom pk;
    ForRoom roomAdmins;
    ForRoom avSettings;
    ForRoom beauty;
    std::function<QCoro::Task<>(QWidget* context, LiveWealthRegistry& levels, qint64 roomId,
                                LiveRankRowAction onPlayer)>
        rank;
    // Answers the id of the member whose row was tapped.
    std::function<QCoro::Task<std::optional<qint64>>(QWidget* context, LiveViewerListSource source)> viewers;
    // Shows a loaded card; answers the action chosen on it.
    std::function<QCoro::Task<std::optional<LiveUserCardAction>>(
        QWidget* context, LiveWealthRegistry& levels, LiveUserCard card, bool canSetAdmin, bool showReport)>
        userCard;
    // True when a report was submitted.
    std::function<QCoro::Task<bool>(QWidget* context, bool reportRoom, qint64 roomId, QString targetName,
                                    qint64 targetPlayerId)>
        report;

    static LiveRoomSheets defaults();
};
