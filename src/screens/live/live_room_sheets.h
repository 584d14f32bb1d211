#pragma once

#include "live/live_room_models.h"

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include <functional>

class LiveRoomController;
class QWidget;

// What a row of the rank sheet does with the player it shows.
using LiveRankRowAction = std::function<void(qint64 playerId)>;

// Inert stand-ins of the room's sheets that later steps build; each completes at once and shows nothing.
QCoro::Task<> showLiveGiftPanel(QWidget* context, LiveRoomController* controller);
QCoro::Task<> showLiveRedPacketSendSheet(QWidget* context, LiveRoomController* controller);
QCoro::Task<> showLiveRedPacketDialog(QWidget* context, LiveRoomController* controller, LiveRedPacket packet);
QCoro::Task<> showLiveRedPacketDetailSheet(QWidget* context, qint64 packetId);
QCoro::Task<> showLiveShareSheet(QWidget* context, qint64 roomId);
QCoro::Task<> showLiveCoHostSheet(QWidget* context, LiveRoomController* controller);
QCoro::Task<> showLivePkSheet(QWidget* context, LiveRoomController* controller);
QCoro::Task<> showLiveRankSheet(QWidget* context, qint64 roomId, LiveRankRowAction onPlayer);
QCoro::Task<> showLiveViewerList(QWidget* context, LiveRoomController* controller);
QCoro::Task<> showLiveUserCard(QWidget* context, LiveRoomController* controller, qint64 userId);

// The sheets the live room page opens; the functions above (and the beauty, AV and room admin sheets) unless
// a test says otherwise. Each is awaited by the page's action that opens it.
struct LiveRoomSheets {
    using ForRoom = std::function<QCoro::Task<>(QWidget* context, LiveRoomController* controller)>;
    using ForId = std::function<QCoro::Task<>(QWidget* context, qint64 id)>;

    ForRoom giftPanel;
    ForRoom redPacketSend;
    std::function<QCoro::Task<>(QWidget* context, LiveRoomController* controller, LiveRedPacket packet)>
        redPacketDialog;
    ForId redPacketDetail;
    ForId share;
    ForRoom coHost;
    ForRoom pk;
    ForRoom roomAdmins;
    ForRoom avSettings;
    ForRoom beauty;
    std::function<QCoro::Task<>(QWidget* context, qint64 roomId, LiveRankRowAction onPlayer)> rank;
    ForRoom viewers;
    std::function<QCoro::Task<>(QWidget* context, LiveRoomController* controller, qint64 userId)> userCard;

    static LiveRoomSheets defaults();
};
