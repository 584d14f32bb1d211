#pragma once

#include "live/live_room_models.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class ClockTimer;
class LiveRoomController;

// The floating tile of a live room with the state or countdown of the first shown red packet and, when more
// than one waits for the user, their number. Hidden without a shown packet. A second's timer runs only while
// a packet is shown, so the countdown moves.
class LiveRedPacketPendant : public QWidget {
    Q_OBJECT
public:
    static constexpr int tileWidth = 52;
    static constexpr int tileHeight = 64;
    // The badge overhangs the tile's top right corner; the widget is this much larger on those sides.
    static constexpr int badgeOverhang = 6;

    explicit LiveRedPacketPendant(LiveRoomController* controller, QWidget* parent = nullptr);

    // Reads the controller again; the room screen calls it on every rebuild.
    void refresh();
    // The room screen shows the pendant only in some phases; inactive it is hidden and its timer stopped.
    void setActive(bool active);
    bool isActive() const { return m_active; }

    // "已领取", "抢红包", "红包" or the countdown; empty while hidden.
    QString label() const { return m_label; }
    // The pending count when it is above 1.
    std::optional<int> badge() const { return m_badge; }
    bool isTicking() const;
    QSize sizeHint() const override;
    // The tile without the badge's overhang, in the parent's coordinates: what a placement lines up.
    QRect tileGeometry() const;
    // Places the tile's top right corner at `topRight` of the parent; the badge hangs beyond it.
    void placeTile(QPoint topRight);

Q_SIGNALS:
    // A tap with exactly one shown packet.
    void openPacket(const LiveRedPacket& packet);
    // A tap with more than one.
    void openList();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<LiveRoomController> m_controller;
    ClockTimer* m_ticker = nullptr;
    QString m_label;
    std::optional<int> m_badge;
    std::optional<LiveRedPacket> m_only; // the packet a tap opens when it is the only one
    int m_shown = 0;
    bool m_active = true;
};
