#pragma once

#include "live/live_room_models.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <optional>

class ClockTimer;
class ElidedLabel;
class LiveAvatar;
class QLabel;
class QPushButton;

// My side is the one whose roomId equals `roomId` (the inviter tested first); with neither, both are 0.
struct LivePkScores {
    double mine = 0;
    double other = 0;
};
LivePkScores livePkScores(const LivePk& pk, qint64 roomId);

// The left (my) share of the bar: limited to 0.08 .. 0.92, an even split without points.
double livePkRatio(const LivePkScores& scores);
// A whole score as a whole number (7), any other with one decimal (7.5).
QString livePkScoreText(double score);
// "mm:ss" of the whole seconds left, capped at "99:59"; none or passed is "00:00".
QString livePkClockText(std::optional<qint64> msLeft);
// The punishment chip: "平局" / "我方胜利" / "我方失败".
QString livePkResultText(const LivePk& pk, qint64 roomId);
// "邀请你 PK · 对战 5 分钟，惩罚 60 秒" ("对战 1 分 30 秒" for 90 s); the punishment part only from 1 s.
QString livePkInviteTerms(const LivePk& pk);
// The whole seconds left, never negative.
qint64 livePkWholeSeconds(std::optional<qint64> msLeft);

// Counts down to a deadline on the app Clock, ticking once a second while a deadline is set.
class LivePkCountdown : public QObject {
    Q_OBJECT
public:
    explicit LivePkCountdown(QObject* parent = nullptr);

    void setDeadline(std::optional<qint64> deadlineMs);
    std::optional<qint64> deadline() const { return m_deadlineMs; }
    // Milliseconds until the deadline, 0 without one or once it passed.
    std::optional<qint64> msLeft() const;

Q_SIGNALS:
    void ticked();

private:
    ClockTimer* m_timer;
    std::optional<qint64> m_deadlineMs;
};

// The two-colour bar splitting its width between the two sides' scores.
class LivePkScoreBar : public QWidget {
    Q_OBJECT
public:
    explicit LivePkScoreBar(QWidget* parent = nullptr);

    void setPk(const std::optional<LivePk>& pk, qint64 roomId);
    // 22 px high; its width is what the parent gives.
    QSize sizeHint() const override;

    // The share the bar is heading for, and the share drawn now (moving over 400 ms).
    double targetRatio() const { return m_target; }
    double shownRatio() const { return m_shown; }
    QString mineText() const;
    QString otherText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void frame();

    ClockTimer* m_frames;
    LivePkScores m_scores;
    double m_from = 0.5;
    double m_target = 0.5;
    double m_shown = 0.5;
    qint64 m_moveStartMs = 0;
};

// The PK clock pill, after the result chip in the punishment period.
class LivePkFooter : public QWidget {
    Q_OBJECT
public:
    explicit LivePkFooter(QWidget* parent = nullptr);

    void setPk(const std::optional<LivePk>& pk, qint64 roomId);

    // Empty while no chip is shown.
    QString chipText() const;
    QString clockText() const;

private:
    void refresh();

    LivePkCountdown* m_countdown;
    QLabel* m_chip;
    QLabel* m_clock;
    std::optional<LivePk> m_pk;
    qint64 m_roomId = 0;
};

// The card an invited host answers.
class LivePkInviteCard : public QWidget {
    Q_OBJECT
public:
    explicit LivePkInviteCard(QWidget* parent = nullptr);

    void setInvite(const std::optional<LivePk>& invite, bool busy);

    QPushButton* acceptButton() const { return m_accept; }
    QPushButton* rejectButton() const { return m_reject; }
    QString nameText() const;
    QString termsText() const;

Q_SIGNALS:
    void acceptClicked();
    void rejectClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshAccept();

    LivePkCountdown* m_countdown;
    LiveAvatar* m_avatar;
    ElidedLabel* m_name;
    QLabel* m_terms;
    QPushButton* m_reject;
    QPushButton* m_accept;
};
