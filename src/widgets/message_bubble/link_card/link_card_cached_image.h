#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <QWidget>

#include <optional>

class ClockTimer;
class QPainter;

// How a preview's picture box looks at one moment: the picture with its fade, or the placeholder with what
// it shows while the picture loads. Times are the app clock's monotonic milliseconds.
struct LinkCardPictureLook {
    static constexpr qint64 fadeInMs = 120;
    static constexpr qint64 fadeOutMs = 80;
    static constexpr int indicatorSize = 18;

    // What the placeholder shows: the link icon, a turning arc, the downloaded fraction as an arc, a broken
    // picture (the download was refused or failed), or the host of a picture not fetched until asked.
    enum class Mark { icon, spinner, progress, broken, held };

    QImage image;           // null: the placeholder
    qint64 arrivedMs = -1;  // when the picture came; -1: shown without a fade (it was cached)
    QImage leaving;         // the picture the placeholder replaced, fading out
    qint64 leftMs = -1;
    bool loading = false;
    bool failed = false;
    // The host of a picture on another host than the service's, not fetched until the reader asks.
    QString heldHost;
    std::optional<qreal> fraction; // known only while loading

    qreal imageOpacity(qint64 nowMs) const;
    qreal leavingOpacity(qint64 nowMs) const;
    Mark mark() const;
    // Whether what is drawn changes with time: an indicator shows or a fade runs.
    bool animating(qint64 nowMs) const;
};

// One preview picture: loads its address through the cache of pictures from the network and follows the
// download's progress. Shared by the painted card row and the widget below.
class LinkCardPicture : public QObject {
    Q_OBJECT
public:
    explicit LinkCardPicture(QObject* parent = nullptr);

    // Shows `url` from now on: a cached picture at once, else the placeholder while it loads (a picture shown
    // before fades out). Only http(s) addresses load; any other shows the link icon.
    void setUrl(const QString& url);
    const QString& url() const { return m_url; }
    const LinkCardPictureLook& look() const { return m_look; }
    // The reader asked (opened the card): a picture held for its host loads.
    void loadHeld();

Q_SIGNALS:
    void changed();

private:
    void onProgress(const QString& url, qint64 received, qint64 total);

    QString m_url;
    LinkCardPictureLook m_look;
};

// A link preview's picture fitted to cover its box. A blank address, one still loading and one that fails
// show the placeholder: a box in the high surface container colour with a link icon, or while the download's
// fraction is known a progress arc, and while it is at 0 or 1 a turning arc.
class LinkCardCachedImage : public QWidget {
    Q_OBJECT
public:
    static constexpr int decodeWidth = 720;
    static constexpr int frameMs = 16;

    LinkCardCachedImage(const QString& url, const QColor& iconColor, int iconSize = 24, QWidget* parent = nullptr);

    const QString& url() const { return m_picture->url(); }
    bool hasPicture() const { return !m_picture->look().image.isNull(); }
    const LinkCardPictureLook& look() const { return m_picture->look(); }
    // Whether the widget repaints itself on the app clock (an indicator or a fade is showing).
    bool isAnimating() const;

    // Whether the address may be loaded at all: http or https with a host.
    static bool isLoadable(const QString& url);
    // The picture scaled down to the decode width, when it is bigger.
    static QImage fitted(const QImage& image);
    // The downloaded fraction: known only when the total is known (> 0) and not below what was received.
    static std::optional<qreal> downloadFraction(qint64 received, qint64 total);
    // Draws the look covering `box` with rounded corners, at the app clock's time.
    static void paint(QPainter& painter, const QRectF& box, qreal radius, const LinkCardPictureLook& look,
                      const QColor& iconColor, int iconSize);
    // An 18 px ring: the fraction as an arc when given, else an arc turning with the app clock.
    static void paintIndicator(QPainter& painter, const QRectF& box, const QColor& color,
                               std::optional<qreal> fraction = std::nullopt);

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    LinkCardPicture* m_picture;
    QColor m_iconColor;
    int m_iconSize;
    ClockTimer* m_frames;
};
