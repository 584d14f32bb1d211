#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

// A painted control of the live room's bars that answers a left press released inside it, and shows
// itself pressed meanwhile.
class LiveTapWidget : public QWidget {
    Q_OBJECT
public:
    explicit LiveTapWidget(QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    bool isPressed() const { return m_pressed; }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_pressed = false;
};

// A round button of the live room's bars: a circle (black at 35 % unless given) with a white icon of 0.55 of
// its size and, for a count above 0, a red badge at the top right.
class LiveRoundButton : public LiveTapWidget {
    Q_OBJECT
public:
    LiveRoundButton(QString iconPath, int size, std::optional<QColor> background = std::nullopt,
                    QWidget* parent = nullptr);

    // The fill when none is given: black at 35 %.
    static QColor defaultBackground();
    // Both repaint only when the value changes.
    void setIconPath(const QString& iconPath);
    void setBackground(const QColor& background);
    QString iconPath() const { return m_iconPath; }
    void setBadgeCount(qint64 count);
    qint64 badgeCount() const { return m_badgeCount; }
    // The badge's text: "" for 0 or less, the count up to 99, "99+" from 100.
    static QString badgeText(qint64 count);
    // Where the badge is drawn; empty while it is hidden.
    QRect badgeRect() const;
    QColor background() const { return m_background; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont badgeFont() const;

    QString m_iconPath;
    int m_size;
    QColor m_background;
    qint64 m_badgeCount = 0;
    QPixmap m_icon;
    qreal m_iconRatio = 0;
};

// The capsule that opens the room's chat input: "说点什么…", or "你已被禁言" for a muted viewer.
class LiveSayPill : public LiveTapWidget {
    Q_OBJECT
public:
    static constexpr int pillHeight = 36;

    explicit LiveSayPill(QWidget* parent = nullptr);

    void setMuted(bool muted);
    bool isMuted() const { return m_muted; }
    QString text() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_muted = false;
};
