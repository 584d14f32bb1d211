#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class ClockTimer;

// One button uncovered by swiping a row to the left. A busy action shows its label dimmed and ignores taps,
// so a list can keep a row from sending the same request twice.
struct LiveSwipeAction {
    QString label;
    QColor color;
    std::function<void()> run;
    bool busy = false;
};

// The key of a list's open row (none: all closed), shared by the list's rows; owned by the list.
class LiveOpenRowHolder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    std::optional<QString> value() const { return m_value; }
    // Emits changed() only when the value changes.
    void setValue(std::optional<QString> key);

Q_SIGNALS:
    void changed();

private:
    std::optional<QString> m_value;
};

// A list row that slides left under a mouse drag to uncover its action buttons. At most one row of a list
// is open: the rows share a LiveOpenRowHolder.
class LiveSwipeActionTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultActionWidth = 76;
    static constexpr qint64 fullSlideMs = 180;
    // Below this speed (px/s) a release snaps by position rather than by direction.
    static constexpr double flingSpeed = 300.0;
    static constexpr double snapAt = 0.4;
    // Horizontal travel before a press turns into a drag, so taps and vertical scrolling still work.
    static constexpr int dragThreshold = 8;

    LiveSwipeActionTile(QString key, LiveOpenRowHolder* holder, QList<LiveSwipeAction> actions,
                        QWidget* content, QWidget* parent = nullptr, int actionWidth = defaultActionWidth);
    ~LiveSwipeActionTile() override;

    void setHolder(LiveOpenRowHolder* holder);
    // The viewer list re-reads them on every rebuild. Without actions the row closes and stops moving.
    void setActions(QList<LiveSwipeAction> actions);
    const QList<LiveSwipeAction>& actions() const { return m_actions; }

    const QString& key() const { return m_key; }
    QWidget* content() const { return m_content; }
    // t, 0..1
    double openness() const { return m_t; }
    int openWidth() const;
    bool isAnimating() const;

    void open();
    void close();

    // The button of action `index` (tests tap it).
    QWidget* actionButton(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildButtons();
    void arrange();
    void setT(double t);
    void animateTo(double target);
    void step();
    void onHolderChanged();
    void runAction(int index);
    void watchContent(QWidget* widget);

    bool handlePress(QWidget* source, QEvent* event);
    bool handleMove(QEvent* event);
    bool handleRelease(QEvent* event);
    double flingVelocity() const;

    QString m_key;
    QPointer<LiveOpenRowHolder> m_holder;
    QMetaObject::Connection m_holderConnection;
    QList<LiveSwipeAction> m_actions;
    QWidget* m_content;
    QWidget* m_surface = nullptr;
    std::vector<QWidget*> m_buttons;
    int m_actionWidth;

    double m_t = 0.0;
    double m_animFrom = 0.0;
    double m_animTo = 0.0;
    qint64 m_animStartMs = 0;
    qint64 m_animDurationMs = 0;
    ClockTimer* m_timer = nullptr;

    // Press and drag.
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_pressClosesOnly = false;
    bool m_cancelling = false;
    QPointer<QWidget> m_pressSource;
    const QEvent* m_pressEvent = nullptr;
    quint64 m_pressTimestamp = 0;
    double m_pressX = 0.0;
    double m_pressY = 0.0;
    double m_lastX = 0.0;
    struct Sample {
        qint64 ms;
        double x;
    };
    std::vector<Sample> m_samples;
};
