#pragma once

#include "call/call_history_api.h"

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;
class QPushButton;
class QVariantAnimation;

// One row of the calls tab: the peer, how the call went and when, and an info button. The row slides left
// to reveal an 80 px delete action behind it; whether it is open is the screen's decision, the row only
// reports what the user's drag asks for.
class CallListTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int actionWidth = 80;
    static constexpr int animationMs = 220;
    static constexpr double snapOpenFraction = 0.4;
    static constexpr double flingVelocity = 500; // px/s
    static constexpr int rowHeight = 72;

    struct Callbacks {
        std::function<void(bool open)> openChanged;
        std::function<void()> tap;
        std::function<void()> info;
        std::function<void()> remove;
    };

    CallListTile(CallHistoryItem item, bool open, Callbacks callbacks, QWidget* parent = nullptr);

    // The second line: how the call went, from the user's side.
    static QString subtitle(const CallHistoryItem& item);
    // The row's title: the peer's name, else his user id.
    static QString title(const CallHistoryItem& item);

    const CallHistoryItem& item() const { return m_item; }
    // The screen changed the row's open flag.
    void setOpen(bool open);

    // A horizontal drag by `dx` pixels (positive to the right).
    void dragUpdate(double dx);
    // The drag ended with a horizontal velocity in px/s (negative is leftwards).
    void dragEnd(double velocity);
    void snapOpen();
    void snapClose();

    int revealedWidth() const { return m_width; }
    // The slide's current value, 0 closed to 1 open, and where it is heading.
    double animationValue() const { return m_value; }
    double animationTarget() const { return m_target; }
    bool isAnimating() const;

    QWidget* content() const { return m_content; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    QLabel* timeLabel() const { return m_time; }
    QToolButton* infoButton() const { return m_info; }
    QPushButton* deleteButton() const { return m_delete; }

Q_SIGNALS:
    void slideSettled();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void animateTo(double target);
    void setValue(double value);
    void layoutContent();

    CallHistoryItem m_item;
    Callbacks m_callbacks;
    QWidget* m_content;
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_time;
    QToolButton* m_info;
    QPushButton* m_delete;
    QVariantAnimation* m_animation;
    int m_width = 0;
    double m_value = 0;
    double m_target = 0;

    // Pointer state of a press on the content.
    bool m_pressed = false;
    bool m_dragging = false;
    double m_pressX = 0;
    double m_lastX = 0;
    qint64 m_lastStamp = 0;
    double m_velocity = 0;
};
