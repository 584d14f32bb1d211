#pragma once

// The parts of one seat tile of LiveStreamLayout. Only the layout builds them; tests read what they show.

#include "live/live_stream_view_manager.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

class SeatPlaceholder;
class SeatLabel;
class RoundIcon;

// One seat: the placeholder, the seat's canvas view over it while the camera is on, in a multi-seat layout
// the shade with the label, and the mic-off badge. It takes no mouse input.
class SeatTile : public QWidget {
    Q_OBJECT
public:
    explicit SeatTile(const LiveStreamSeat& seat, QWidget* parent = nullptr);
    // Hands the borrowed view back before the children go, so the view's owner keeps it.
    ~SeatTile() override;

    void setSeat(const LiveStreamSeat& seat, bool multiSeat, bool rightHalf);
    // Borrows `view` (or none): reparents it into the tile and hands the one it held before back.
    void setView(QWidget* view);
    // The size the tile is heading for, which its blurred picture is made at.
    void setTargetSize(QSize size);
    // Hides the view and clears its parent; the tile forgets it.
    void handBackView();

    const LiveStreamSeat& seat() const { return m_seat; }
    QWidget* view() const { return m_view; }
    bool viewShown() const;
    bool isMultiSeat() const { return m_multiSeat; }
    bool isRightHalf() const { return m_rightHalf; }
    SeatPlaceholder* placeholder() const { return m_placeholder; }
    SeatLabel* label() const { return m_label; }
    RoundIcon* micBadge() const { return m_micBadge; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    LiveStreamSeat m_seat;
    bool m_multiSeat = false;
    bool m_rightHalf = false;
    QPointer<QWidget> m_view;
    SeatPlaceholder* m_placeholder = nullptr;
    SeatLabel* m_label = nullptr;
    RoundIcon* m_micBadge = nullptr;
};

// What a seat shows without a picture: navy, the avatar blurred behind a veil, the avatar in a disc and,
// when there is room, whether the camera is off or the picture is still coming.
class SeatPlaceholder : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal blurRadius = 18;
    static constexpr qreal discShare = 0.32;
    static constexpr qreal minDisc = 36;
    static constexpr qreal maxDisc = 96;
    static constexpr qreal textRoom = 40;
    static constexpr int textGap = 8;
    static constexpr int textPx = 12;

    explicit SeatPlaceholder(QWidget* parent = nullptr);

    void setSeat(const QString& avatarUrl, bool cameraOff);
    void setTargetSize(QSize size);

    static qreal discDiameter(QSizeF tile);
    // The line under the disc, or empty when the tile is too short for it.
    QString text() const;
    QRectF discRect() const;
    bool hasAvatarPicture() const { return !m_avatar.isNull(); }
    bool hasBlurredCover() const { return !m_cover.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void loadAvatar();
    void avatarLoaded(const QImage& picture);
    void askCover();

    QString m_url;
    bool m_cameraOff = false;
    QSize m_targetSize; // of the cover to make: the tile's coming size, rounded up
    QImage m_picture; // as loaded, for the blur
    QImage m_avatar;  // scaled for the disc
    QImage m_cover;   // blurred, made for a recent target size
    QSize m_coverSize;
    quint64 m_loadSerial = 0;
};

// The team badge, name and PK score of a seat over the shade at the bottom of its tile, its column at the
// tile's left edge or, in the right half, its right edge.
class SeatLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int shadeHeight = 56;
    static constexpr int inset = 6;
    static constexpr int nameGap = 2;
    static constexpr int badgePx = 11;
    static constexpr int namePx = 13;
    static constexpr int scorePx = 12;

    explicit SeatLabel(QWidget* parent = nullptr);

    void setSeat(const LiveStreamSeat& seat, bool rightAligned);
    // Height the label needs in a tile: the shade, or the content and its inset when taller.
    int neededHeight() const;

    QString badgeText() const;
    QString nameText() const { return m_name; }
    QString scoreText() const;
    bool isRightAligned() const { return m_rightAligned; }
    // Where the column is drawn, in this widget's coordinates.
    QRect contentRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize contentSize() const;

    LiveSeatTeam m_team = LiveSeatTeam::None;
    QString m_name;
    std::optional<int> m_score;
    bool m_rightAligned = false;
};

// A small round badge with a white icon on black at half opacity; the only icon is the mic-off one.
class RoundIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int iconSize = 14;
    static constexpr int padding = 4;
    static constexpr int diameter = iconSize + 2 * padding;
    static constexpr int inset = 6;

    explicit RoundIcon(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
