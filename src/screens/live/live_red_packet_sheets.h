#pragma once

#include "live/live_room_models.h"
#include "widgets/card_entrance.h"
#include "widgets/window_overlay.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class ClockTimer;
class LiveRoomController;
class ProgressRing;
class QLabel;
class QParallelAnimationGroup;
class QPushButton;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

// The room's red packets over a live room: the list of shown packets, the dialog that grabs one, and the
// detail of one packet's claims. Each completes when its view closes.
QCoro::Task<> showLiveRedPacketListSheet(QWidget* context, LiveRoomController* controller);
QCoro::Task<> showLiveRedPacketDialog(QWidget* context, LiveRoomController* controller, LiveRedPacket packet);
QCoro::Task<> showLiveRedPacketDetailSheet(QWidget* context, qint64 packetId);

// A countdown as "mm:ss" of the whole seconds in `ms`; the minutes are not limited to 59 (6005 s: "100:05").
QString liveRedPacketMmss(qint64 ms);
// A claim's time of day "hh:mm:ss": a time with a zone or offset in local time, one without as written.
QString liveRedPacketClaimTime(const QDateTime& time);

// The list sheet's content: one row per shown packet of the controller, rebuilt on every change of the
// controller and each second while it is shown.
class LiveRedPacketListSheet : public QWidget {
    Q_OBJECT
public:
    struct Row {
        LiveRedPacket packet;
        QString title; // "<sender> 的红包"
        QString line;  // "10 元 · 剩 3/10 个 · 仅粉丝"
        QString pill;  // "抢", "查看", "已领 2.50 元" or "01:15 后开抢"
        bool pillAccent = false;
    };

    explicit LiveRedPacketListSheet(LiveRoomController* controller, QWidget* parent = nullptr);

    void rebuild();
    QString title() const;
    const QList<Row>& rows() const { return m_rows; }
    // The row widgets in order (a tap opens the dialog for the row's packet); "红包都被抢完了" when empty.
    QList<QWidget*> rowWidgets() const { return m_rowWidgets; }
    QLabel* emptyLabel() const { return m_empty; }

Q_SIGNALS:
    void packetTapped(const LiveRedPacket& packet);

private:
    QPointer<LiveRoomController> m_controller;
    ClockTimer* m_ticker = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_empty = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<Row> m_rows;
    QList<QWidget*> m_rowWidgets;
};

// The centred card that counts down to a packet's opening, grabs it ("開") and shows the outcome.
class LiveRedPacketOpenDialog : public WindowOverlay {
    Q_OBJECT
public:
    static constexpr int cardWidth = 290;
    static constexpr int cardMinHeight = 400;
    static constexpr int entranceMs = 220;
    static constexpr qreal entranceStartScale = 0.88;

    // What the middle of the card shows.
    enum class Body { Result, Message, GrabButton, Countdown, NotForMe };

    static QCoro::Task<> show(QWidget* context, LiveRoomController* controller, LiveRedPacket packet);
    static LiveRedPacketOpenDialog* showingOver(const QWidget* window) {
        return WindowOverlay::showingOver<LiveRedPacketOpenDialog>(window);
    }

    const LiveRedPacket& packet() const { return m_packet; }
    const std::optional<LiveRedPacketGrab>& result() const { return m_result; }
    bool isGrabbing() const { return m_grabbing; }
    Body body() const { return m_body; }
    // The texts on the card, for tests and the agents.
    QString senderLine() const;
    QString blessingText() const;
    QString infoLine() const;
    QString bigText() const;   // "+2.50 元", the countdown, or the open state's "已开抢，剩余 3 个"
    QString smallText() const; // "已存入余额", "后开抢，别走开", "打开即自动关注主播", ...
    QString messageText() const;
    QPushButton* grabButton() const { return m_grab; }
    QPushButton* followButton() const { return m_follow; }
    QPushButton* detailLink() const { return m_detail; }
    QToolButton* closeButton() const { return m_close; }
    QWidget* card() const { return m_card; }
    QParallelAnimationGroup* entrance() const { return m_entrance->animation(); }
    bool isEntering() const { return m_entrance->isEntering(); }

    // The grab: follows first when the packet asks it, then grabs; ignored while one runs.
    QCoro::Task<> grab();
    // The "关注主播" button's follow; a failure shows nothing.
    QCoro::Task<> follow();
    void refresh();

protected:
    QRect cardGeometry() const override;
    void placeCard() override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    LiveRedPacketOpenDialog(QWidget* window, LiveRoomController* controller, LiveRedPacket packet);
    bool needFollow() const;
    bool isMine() const;
    void tick();

    QPointer<LiveRoomController> m_controller;
    LiveRedPacket m_packet;
    std::optional<LiveRedPacketGrab> m_result;
    bool m_grabbing = false;
    bool m_sawOpen = false;
    Body m_body = Body::Countdown;
    ClockTimer* m_ticker = nullptr;

    QWidget* m_card = nullptr;
    QToolButton* m_close = nullptr;
    QWidget* m_avatar = nullptr;
    QLabel* m_sender = nullptr;
    QLabel* m_blessing = nullptr;
    QLabel* m_info = nullptr;
    QLabel* m_big = nullptr;
    QLabel* m_small = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_grab = nullptr;
    ProgressRing* m_grabSpinner = nullptr;
    QPushButton* m_follow = nullptr;
    QPushButton* m_detail = nullptr;

    CardEntrance* m_entrance = nullptr;
};

// The detail sheet's content: loads the packet's detail once and shows its claims; a snapshot without timer.
class LiveRedPacketDetailSheet : public QWidget {
    Q_OBJECT
public:
    struct ClaimRow {
        QString name;
        QString time; // empty without a claim time
        QString amount;
        bool best = false;
    };

    explicit LiveRedPacketDetailSheet(qint64 packetId, QWidget* parent = nullptr);

    QCoro::Task<> load();
    bool isLoading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }
    QString title() const;
    QString summary() const;
    QString emptyText() const; // "还没有人领取" when loaded without claims
    const QList<ClaimRow>& claimRows() const { return m_claims; }

Q_SIGNALS:
    void loaded();

private:
    void build(const LiveRedPacketDetail& detail);

    qint64 m_packetId = 0;
    bool m_loading = true;
    std::optional<QString> m_error;
    QString m_title;
    QString m_summary;
    QString m_emptyText;
    QList<ClaimRow> m_claims;
    QVBoxLayout* m_layout = nullptr;
};
