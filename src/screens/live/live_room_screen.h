#pragma once

#include "screens/live/live_room_sheets.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ClockTimer;
class SvgaMovieStore;
class EdgeShade;
class HostPreparePanel;
class HostSummary;
class LiveChatList;
class LiveEntryBannerLayer;
class LiveGiftBannerLayer;
class LiveGiftFullscreenLayer;
class LiveHostBar;
class LiveViewerBar;
class LiveLikeHearts;
class LivePkFooter;
class LivePkInviteCard;
class LivePkScoreBar;
class LiveRedPacketPendant;
class LiveRoomController;
struct LiveRoomServices;
class LiveWealthRegistry;
class LiveStreamLayout;
class LiveTopBar;
class MessageOverlay;
class NetFailedOverlay;
class ProgressRing;
class QLabel;
class ReconnectingBanner;
class RoomBackdrop;
class SnackBarHost;
struct LiveChatMessage;
struct LiveMoreEntry;
struct LiveUserCard;
enum class LiveModerationAction;

// The one full-screen page of a live room: the host's own room (no room id) or a viewer's stay in someone
// else's (any room id, 0 included). It owns the room's controller for its whole life, shows the seats, and
// lays the phase's layers over them; every action of the page reports its failure as a 2 s snack bar.
class LiveRoomScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int bandTopOffset = 86; // 8 + 44 + 12 + 22: the top bar's room above the seats
    static constexpr qint64 toastMs = 2'000;
    static constexpr qint64 tickMs = 1'000;
    // The bottom bar's place in the room overlay.
    static constexpr int kBarSide = 10;
    static constexpr int kBarBottom = 10;

    // `movies` (the application's gift movies) outlives the page.
    LiveRoomScreen(SvgaMovieStore& movies, LiveRoomServices services, std::optional<qint64> roomId,
                   QWidget* parent = nullptr);
    ~LiveRoomScreen() override;

    LiveRoomController* controller() const;
    std::optional<qint64> roomId() const { return m_roomId; }
    bool isHostMode() const { return !m_roomId.has_value(); }

    // How the page leaves its navigator; the application's router unless replaced.
    void setPop(std::function<void()> pop) { m_pop = std::move(pop); }
    // The sheets the page opens; LiveRoomSheets::defaults() unless replaced.
    void setSheets(LiveRoomSheets sheets) { m_sheets = std::move(sheets); }

    // The page's "leave": a living host is asked first and stops the live on "结束"; anyone else leaves.
    void closeRoom();
    // Back (Escape, the back key, the mouse's back button): a living host may not simply pop, so it runs
    // closeRoom(), as does everyone else.
    void back();
    // Shows `message` for 2 s without its first "Exception: ", in place of a message on show.
    void toast(const QString& message);
    // Awaits `action`; a failure goes to toast(). Never fails.
    QCoro::Task<> guard(QCoro::Task<> action);
    // A question with "取消" and `confirmLabel`: true only when the confirm button was pressed.
    QCoro::Task<bool> confirm(QString title, QString content, QString confirmLabel,
                              QString cancelLabel = QStringLiteral("取消"));

    // What the viewer list and the user card do to people; each shows its outcome or failure as a toast and
    // answers whether it succeeded. A kick asks first; the name (else "该用户") is in the question.
    QCoro::Task<bool> moderate(LiveModerationAction action, qint64 playerId, std::optional<QString> name);
    QCoro::Task<bool> setRoomAdmin(qint64 playerId, bool add);
    // The report sheet for the card's person; reporting the host reports the room.
    QCoro::Task<> report(qint64 roomId, LiveUserCard card);
    // Loads and opens a person's card; a later call supersedes a load still running.
    void openUserCard(qint64 userId);
    QCoro::Task<> openViewers();

    // The layers, for tests and screenshots.
    RoomBackdrop* backdrop() const { return m_backdrop; }
    LiveStreamLayout* streamLayout() const { return m_stream; }
    EdgeShade* edgeShade() const { return m_shade; }
    ProgressRing* spinner() const { return m_spinner; }
    QWidget* roomOverlay() const { return m_overlay; }
    LiveTopBar* topBar() const { return m_topBar; }
    QLabel* waitingHint() const { return m_waiting; }
    LiveChatList* chatList() const { return m_chat; }
    LiveGiftBannerLayer* giftBanners() const { return m_giftBanners; }
    LiveEntryBannerLayer* entryBanners() const { return m_entry; }
    LiveGiftFullscreenLayer* giftFullscreen() const { return m_giftFullscreen; }
    LiveLikeHearts* likeHearts() const { return m_hearts; }
    LiveRedPacketPendant* redPacketPendant() const { return m_pendant; }
    ReconnectingBanner* reconnectingBanner() const { return m_reconnecting; }
    NetFailedOverlay* netFailedOverlay() const { return m_netFailed; }
    MessageOverlay* messageOverlay() const { return m_message; }
    SnackBarHost* snackBar() const { return m_snackBar; }
    // The host's prepare panel (preview) and end-of-live summary (ended); null in viewer mode.
    HostPreparePanel* preparePanel() const { return m_prepare; }
    HostSummary* hostSummary() const { return m_summary; }
    // The bottom bar of the mode: the host's in host mode, else the viewer's; the other is null.
    LiveHostBar* hostBar() const { return m_hostBar; }
    LiveViewerBar* viewerBar() const { return m_viewerBar; }
    // The host's card for an incoming PK invitation (hidden without one); the PK bars while a battle runs.
    LivePkInviteCard* pkInviteCard() const { return m_pkInvite; }
    LivePkScoreBar* pkScoreBar() const;
    LivePkFooter* pkFooter() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void start();
    void rebuild();
    void tick();
    void place();
    void placeOverlay();
    QString subtitle() const;
    void pop();
    QCoro::Task<> closeFlow();
    QCoro::Task<> userCardFlow(qint64 playerId);
    // Awaits `action`; a failure goes to toast(). True when it succeeded.
    QCoro::Task<bool> guardOk(QCoro::Task<> action);
    void openRedPacket(qint64 packetId);
    void onChatUserTapped(const LiveChatMessage& line);
    void onSummaryDone();

    // The PK views (live_room_pk_layer.cpp).
    void buildPkCard();
    void updatePk();
    void placePkCard(int width);

    // The bars and the sheets they open (live_room_bars.cpp).
    void buildBar();
    void updateBar();
    void placeBar(int width, int height);
    void toggleMic();
    // The room id of the detail, 0 without one.
    qint64 detailRoomId() const;
    QCoro::Task<> openHostMore();
    QCoro::Task<> openViewerMore();
    // Shows the entries; the chosen one runs after the sheet has closed, and only while the page is there.
    QCoro::Task<> openMoreSheet(QList<LiveMoreEntry> entries);
    QCoro::Task<> openInput();
    QCoro::Task<> openGifts();
    QCoro::Task<> openSendRedPacket();
    QCoro::Task<> openShare();
    QCoro::Task<> openAvSettings();
    QCoro::Task<> openBeauty();
    QCoro::Task<> openRoomAdmins();
    QCoro::Task<> openRank(qint64 roomId);
    QCoro::Task<> confirmApply();
    QCoro::Task<> confirmCancelApply();
    QCoro::Task<> confirmLeaveMic();
    QCoro::Task<> confirmCoHostStep(QString title, QString content, QString confirmLabel,
                                    QCoro::Task<> (LiveRoomController::*step)());

    // The room's levels for the sheets it opens; the application's, outliving the page.
    LiveWealthRegistry& m_wealthLevels;
    const std::optional<qint64> m_roomId;
    QPointer<LiveRoomController> m_controller;
    std::function<void()> m_pop;
    ClockTimer* m_ticker = nullptr;
    QMetaObject::Connection m_viewsConnection;
    QObject* m_viewsWatched = nullptr;
    bool m_closing = false;
    LiveRoomSheets m_sheets = LiveRoomSheets::defaults();
    // A co-host question is open.
    bool m_coAsking = false;
    // Counts the user card loads: only the latest opens its card.
    quint64 m_cardLoads = 0;

    RoomBackdrop* m_backdrop = nullptr;
    LiveStreamLayout* m_stream = nullptr;
    EdgeShade* m_shade = nullptr;
    // The phase layer.
    ProgressRing* m_spinner = nullptr;
    HostPreparePanel* m_prepare = nullptr; // host mode only
    QWidget* m_overlay = nullptr;
    HostSummary* m_summary = nullptr; // host mode only
    MessageOverlay* m_message = nullptr;
    // The room overlay's layers, bottom to top; the empty places are filled by later views.
    LiveTopBar* m_topBar = nullptr;
    QLabel* m_waiting = nullptr;
    LiveChatList* m_chat = nullptr;
    LiveGiftBannerLayer* m_giftBanners = nullptr;
    LiveEntryBannerLayer* m_entry = nullptr;
    LiveGiftFullscreenLayer* m_giftFullscreen = nullptr;
    LiveLikeHearts* m_hearts = nullptr;
    LiveRedPacketPendant* m_pendant = nullptr;
    LiveHostBar* m_hostBar = nullptr;
    LiveViewerBar* m_viewerBar = nullptr;
    LivePkInviteCard* m_pkInvite = nullptr;
    // Owned by the stream layout, which drops them when the battle is over.
    QPointer<LivePkScoreBar> m_pkScoreBar;
    QPointer<LivePkFooter> m_pkFooter;
    ReconnectingBanner* m_reconnecting = nullptr;
    NetFailedOverlay* m_netFailed = nullptr;
    SnackBarHost* m_snackBar = nullptr;
};
