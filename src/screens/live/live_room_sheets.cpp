/*
 * Fills the live room page's table of sheet openers with the real screens' show functions, so the
 * page calls through the table and a caller may swap single entries after taking these defaults.
 */
#include "screens/live/live_room_sheets.h"

#include "screens/live/live_av_settings_sheet.h"
#include "screens/live/live_cohost_sheet.h"
#include "screens/live/live_gift_panel.h"
#include "screens/live/live_host_panels.h"
#include "screens/live/live_pk_sheet.h"
#include "screens/live/live_rank_sheet.h"
#include "screens/live/live_red_packet_send_sheet.h"
#include "screens/live/live_red_packet_sheets.h"
#include "screens/live/live_report_sheet.h"
#include "screens/live/live_room_admin_sheet.h"
#include "screens/live/live_share_sheet.h"

LiveRoomSheets LiveRoomSheets::defaults() {
    // Each field starts as an empty std::function, and calling an empty one throws
    // std::bad_function_call, so a field added to the struct needs its line here too.
    LiveRoomSheets sheets;
    sheets.giftPanel = showLiveGiftPanel;
    sheets.redPacketSend = showLiveRedPacketSendSheet;
    sheets.redPacketDialog = showLiveRedPacketDialog;
    sheets.redPacketDetail = showLiveRedPacketDetailSheet;
    sheets.redPacketList = showLiveRedPacketListSheet;
    sheets.share = showLiveShareSheet;
    sheets.coHost = showLiveCoHostSheet;
    sheets.pk = showLivePkSheet;
    sheets.roomAdmins = showLiveRoomAdminSheet;
    sheets.avSettings = showLiveAvSettingsSheet;
    sheets.beauty = showLiveBeautySheet;
    sheets.rank = showLiveRankSheet;
    sheets.viewers = showLiveViewerListSheet;
    sheets.userCard = showLiveUserCardSheet;
    sheets.report = showLiveReportSheet;
    return sheets;
}
