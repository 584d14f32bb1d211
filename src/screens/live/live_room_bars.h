#pragma once

#include "live/live_room_state.h"
#include "widgets/live/live_room_buttons.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

class ProgressRing;

// A rounded button of the room's bars with a text, or a small spinner while busy; while busy a tap does
// nothing.
class LivePillButton : public LiveTapWidget {
    Q_OBJECT
public:
    static constexpr int pillHeight = 36;

    explicit LivePillButton(QString label, QColor color, QWidget* parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    QString label() const { return m_label; }
    QColor color() const { return m_color; }

    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont labelFont() const;

    QString m_label;
    QColor m_color;
    bool m_busy = false;
    ProgressRing* m_spinner;
};

// The host's bottom bar: say pill, co-host requests, PK, microphone, more, and "下播".
class LiveHostBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int buttonSize = 36;

    explicit LiveHostBar(QWidget* parent = nullptr);

    // Each repaints only what changes.
    void setCoRequests(qint64 count);
    void setPkActive(bool active);
    void setMicMuted(bool muted);

    LiveSayPill* sayPill() const { return m_say; }
    LiveRoundButton* coHostButton() const { return m_coHost; }
    LiveRoundButton* pkButton() const { return m_pk; }
    LiveRoundButton* micButton() const { return m_mic; }
    LiveRoundButton* moreButton() const { return m_more; }
    LivePillButton* endButton() const { return m_end; }

private:
    LiveSayPill* m_say;
    LiveRoundButton* m_coHost;
    LiveRoundButton* m_pk;
    LiveRoundButton* m_mic;
    LiveRoundButton* m_more;
    LivePillButton* m_end;
};

// A viewer's bottom bar in the shape of its co-host phase: plain (say pill, gift, like, more), applying (the
// waiting pill before the gift) or on the mic (say pill, microphone, AV settings, "下麦").
class LiveViewerBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int buttonSize = 36;
    static constexpr int onMicButtonSize = 40;

    explicit LiveViewerBar(QWidget* parent = nullptr);

    // Each changes only what differs from what is shown.
    void setPhase(LiveCoHostPhase phase);
    void setMuted(bool muted);
    void setMicMuted(bool muted);
    void setCoBusy(bool busy);

    LiveCoHostPhase phase() const { return m_phase; }
    // The controls shown now, left to right.
    QList<QWidget*> shownControls() const;

    LiveSayPill* sayPill() const { return m_say; }
    LivePillButton* waitingPill() const { return m_waiting; }
    LiveRoundButton* giftButton() const { return m_gift; }
    LiveRoundButton* likeButton() const { return m_like; }
    LiveRoundButton* moreButton() const { return m_more; }
    LiveRoundButton* micButton() const { return m_mic; }
    LiveRoundButton* avButton() const { return m_av; }
    LivePillButton* leaveMicPill() const { return m_leaveMic; }

private:
    LiveCoHostPhase m_phase = LiveCoHostPhase::none;
    LiveSayPill* m_say;
    LivePillButton* m_waiting;
    LiveRoundButton* m_gift;
    LiveRoundButton* m_like;
    LiveRoundButton* m_more;
    LiveRoundButton* m_mic;
    LiveRoundButton* m_av;
    LivePillButton* m_leaveMic;
};

// One row of a more sheet: its icon, its label, and what it does once the sheet has gone.
struct LiveMoreEntry {
    QString iconPath;
    QString label;
    std::function<void()> action;
};

// The icons of the room's bars and sheets.
namespace LiveBarIcons {
inline const QString people = QStringLiteral(":/icons/group.svg");
inline const QString flash = QStringLiteral(":/icons/flash_on.svg");
inline const QString mic = QStringLiteral(":/icons/live_mic.svg");
inline const QString micOff = QStringLiteral(":/icons/live_mic_off.svg");
inline const QString more = QStringLiteral(":/icons/live_more.svg");
inline const QString gift = QStringLiteral(":/icons/composer_gift.svg");
inline const QString heart = QStringLiteral(":/icons/live_heart.svg");
inline const QString redeem = QStringLiteral(":/icons/live_redeem.svg");
inline const QString share = QStringLiteral(":/icons/share.svg");
inline const QString face = QStringLiteral(":/icons/face_retouching.svg");
inline const QString tune = QStringLiteral(":/icons/tune.svg");
inline const QString addCall = QStringLiteral(":/icons/live_add_call.svg");
} // namespace LiveBarIcons
