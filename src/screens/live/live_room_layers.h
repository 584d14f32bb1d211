#pragma once

#include "live/live_models.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class ProgressRing;
class LiveAvatar;

// The live room page's own layers. Each takes its values through setters; a setter given what it already
// shows changes nothing and repaints nothing.

// The room's cover (or its host's avatar) cropped to the page and blurred, behind the seats while there are
// none. A picture that fails to load shows nothing. Never takes pointer input.
class RoomBackdrop : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal blurRadius = 24;

    explicit RoomBackdrop(QWidget* parent = nullptr);

    // The picture's address (already resolved), or none.
    void setAddress(const std::optional<QString>& address);
    // False while seats cover the page: nothing is drawn then.
    void setActive(bool active);
    std::optional<QString> address() const { return m_address; }
    bool isActive() const { return m_active; }
    // True when a blurred picture would be drawn now.
    bool showsPicture();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load();
    std::optional<QImage> cover();

    std::optional<QString> m_address;
    bool m_active = true;
    QImage m_picture; // the loaded picture of m_address
    QString m_pictureOf;
    QImage m_lastCover; // the latest cover made, of m_lastCoverOf
    QString m_lastCoverOf;
};

// Darkens the page's top and bottom edges so the bars stay readable over bright video.
class EdgeShade : public QWidget {
    Q_OBJECT
public:
    explicit EdgeShade(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The pill shown while the media engine reconnects by itself.
class ReconnectingBanner : public QWidget {
    Q_OBJECT
public:
    explicit ReconnectingBanner(QWidget* parent = nullptr);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_text;
};

// The cover over the whole page once the media engine gave up reconnecting: reconnect or leave.
class NetFailedOverlay : public QWidget {
    Q_OBJECT
public:
    explicit NetFailedOverlay(QWidget* parent = nullptr);

    void setHost(bool isHost);
    // While a manual reconnect runs: the reconnect button turns into a spinner and both buttons are disabled.
    void setBusy(bool busy);

    QString title() const;
    QString hint() const;
    QPushButton* reconnectButton() const { return m_reconnect; }
    QPushButton* leaveButton() const { return m_leave; }
    bool busy() const { return m_busy; }

Q_SIGNALS:
    void reconnectClicked();
    void leaveClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QWidget* m_card;
    QLabel* m_title;
    QLabel* m_hint;
    QPushButton* m_reconnect;
    ProgressRing* m_reconnectSpinner;
    QPushButton* m_leave;
    std::optional<bool> m_isHost;
    bool m_busy = false;
};

// The cover of the ended and error phases: the host (when given), a text, and "返回".
class MessageOverlay : public QWidget {
    Q_OBJECT
public:
    explicit MessageOverlay(QWidget* parent = nullptr);

    void setContent(const QString& text, const std::optional<LiveHostBrief>& host);

    QString text() const;
    // The host's name as shown; empty without a host.
    QString hostName() const;
    LiveAvatar* hostAvatar() const { return m_avatar; }
    QPushButton* backButton() const { return m_back; }

Q_SIGNALS:
    void backClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LiveAvatar* m_avatar;
    QLabel* m_name;
    QLabel* m_text;
    QPushButton* m_back;
    QString m_shownText;
    std::optional<LiveHostBrief> m_host;
    bool m_filled = false;
};
