#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ClockTimer;
class EdgeShade;
class LiveChatList;
class LiveEntryBannerLayer;
class LiveLikeHearts;
class LiveRoomController;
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

// The one full-screen page of a live room: the host's own room (no room id) or a viewer's stay in someone
// else's (any room id, 0 included). It owns the room's controller for its whole life, shows the seats, and
// lays the phase's layers over them; every action of the page reports its failure as a 2 s snack bar.
class LiveRoomScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int bandTopOffset = 86; // 8 + 44 + 12 + 22: the top bar's room above the seats
    static constexpr qint64 toastMs = 2'000;
    static constexpr qint64 tickMs = 1'000;

    explicit LiveRoomScreen(std::optional<qint64> roomId, QWidget* parent = nullptr);
    ~LiveRoomScreen() override;

    LiveRoomController* controller() const;
    std::optional<qint64> roomId() const { return m_roomId; }
    bool isHostMode() const { return !m_roomId.has_value(); }

    // How the page leaves its navigator; the application's router unless replaced.
    void setPop(std::function<void()> pop) { m_pop = std::move(pop); }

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

    // The layers, for tests and screenshots.
    RoomBackdrop* backdrop() const { return m_backdrop; }
    LiveStreamLayout* streamLayout() const { return m_stream; }
    EdgeShade* edgeShade() const { return m_shade; }
    ProgressRing* spinner() const { return m_spinner; }
    QWidget* roomOverlay() const { return m_overlay; }
    LiveTopBar* topBar() const { return m_topBar; }
    QLabel* waitingHint() const { return m_waiting; }
    LiveChatList* chatList() const { return m_chat; }
    LiveEntryBannerLayer* entryBanners() const { return m_entry; }
    LiveLikeHearts* likeHearts() const { return m_hearts; }
    ReconnectingBanner* reconnectingBanner() const { return m_reconnecting; }
    NetFailedOverlay* netFailedOverlay() const { return m_netFailed; }
    MessageOverlay* messageOverlay() const { return m_message; }
    SnackBarHost* snackBar() const { return m_snackBar; }

Q_SIGNALS:
    // What a chat line or the host's card opens: the user card of a user id above 0, a red packet by its
    // id. The sheets themselves come with the room's bars.
    void userCardRequested(qint64 userId);
    void redPacketRequested(qint64 packetId);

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
    void openUserCard(qint64 userId);
    void openRedPacket(qint64 packetId);
    void onChatUserTapped(const LiveChatMessage& line);
    void onSummaryDone();

    const std::optional<qint64> m_roomId;
    QPointer<LiveRoomController> m_controller;
    std::function<void()> m_pop;
    ClockTimer* m_ticker = nullptr;
    QMetaObject::Connection m_viewsConnection;
    QObject* m_viewsWatched = nullptr;
    bool m_closing = false;

    RoomBackdrop* m_backdrop = nullptr;
    LiveStreamLayout* m_stream = nullptr;
    EdgeShade* m_shade = nullptr;
    // The phase layer.
    ProgressRing* m_spinner = nullptr;
    QWidget* m_preparePlace = nullptr; // the host's prepare panel comes here
    QWidget* m_overlay = nullptr;
    QWidget* m_summaryPlace = nullptr; // the host's summary comes here
    MessageOverlay* m_message = nullptr;
    // The room overlay's layers, bottom to top; the empty places are filled by later views.
    LiveTopBar* m_topBar = nullptr;
    QLabel* m_waiting = nullptr;
    LiveChatList* m_chat = nullptr;
    LiveEntryBannerLayer* m_entry = nullptr;
    LiveLikeHearts* m_hearts = nullptr;
    ReconnectingBanner* m_reconnecting = nullptr;
    NetFailedOverlay* m_netFailed = nullptr;
    SnackBarHost* m_snackBar = nullptr;
};
