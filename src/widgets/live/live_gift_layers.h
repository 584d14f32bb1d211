#pragma once

#include "live/live_gift_effects.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class ClockTimer;
class LiveAvatar;
class SvgaMovieStore;
class SvgaPlayerView;

// One gift banner: the sender's avatar and name, "送出 " and the gift, its icon, and "×" with the total
// beside the capsule. Slides in once; the count pops whenever the banner's merge count changes. Animations
// run on the app Clock and only while something moves.
class GiftBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr int capsuleHeight = 44;
    static constexpr int entranceMs = 260;
    static constexpr int popMs = 220;
    static constexpr qreal popFrom = 1.6;
    static constexpr int maxTextWidth = 120;
    static constexpr int frameMs = 16;

    explicit GiftBanner(const LiveGiftBanner& banner, QWidget* parent = nullptr);

    // The queue's newer state of the same banner; a changed merge count restarts the pop.
    void setBanner(const LiveGiftBanner& banner);
    const LiveGiftBanner& banner() const { return m_banner; }

    // 0 at the entrance's start, 1 once in place.
    qreal entranceProgress() const;
    // How far left of its place the banner is drawn now (its width at the start, 0 in place).
    int entranceOffset() const;
    qreal countScale() const;
    // Pops started since the banner was made.
    int popsStarted() const { return m_pops; }
    bool animating() const;
    QString countText() const;
    QString shownName() const { return m_name; }
    QString shownGift() const { return m_gift; }
    // The capsule's width; the count stands right of it.
    int capsuleWidth() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    // The entrance moved; the layer places the banner again.
    void entranceMoved();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutTexts();
    void loadIcon();
    void frame();
    void runFrames();

    LiveGiftBanner m_banner;
    LiveAvatar* m_avatar = nullptr;
    ClockTimer* m_frames = nullptr;
    QString m_name;
    QString m_gift;
    int m_textWidth = 0;
    std::optional<QString> m_iconAddress;
    QImage m_icon;
    qint64 m_entranceStartMs = 0;
    qint64 m_popStartMs = 0;
    bool m_popping = false;
    int m_pops = 0;
};

// The gift banners on show, in a column at the left anchored to its bottom edge, 8 px apart. A banner keeps
// its view (and so its entrance) by its key while it stays on show. Takes no pointer input.
class LiveGiftBannerLayer : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 8;
    // Tall enough for the banners that may show at once.
    static constexpr int layerHeight =
        LiveGiftEffects::maxShown * GiftBanner::capsuleHeight + (LiveGiftEffects::maxShown - 1) * spacing;

    explicit LiveGiftBannerLayer(LiveGiftEffects* effects, QWidget* parent = nullptr);

    // The banner views top to bottom, as the queue orders them.
    QList<GiftBanner*> bannerViews() const { return m_order; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow();
    void place();

    QPointer<LiveGiftEffects> m_effects;
    QHash<QString, GiftBanner*> m_views;
    QList<GiftBanner*> m_order;
};

// One full-screen effect: the gift's SVGA movie when it has one, else (or when it fails) the icon animation,
// with the caption over it. Finishes once, at the movie's end, the icon animation's end or the 15 s hard
// stop, whichever comes first; what arrives after that changes nothing.
class LuxuryPlayer : public QWidget {
    Q_OBJECT
public:
    enum class Mode { svga, fallback, finished };

    static constexpr qint64 hardStopMs = 15'000;
    static constexpr qint64 fallbackMs = 2600;
    static constexpr int fallbackDiameter = 220;
    static constexpr int captionTop = 110;
    static constexpr int frameMs = 16;

    LuxuryPlayer(const LiveGiftEvent& event, SvgaMovieStore& movies, std::function<void()> onDone,
                 QWidget* parent = nullptr);
    ~LuxuryPlayer() override;

    Mode mode() const { return m_mode; }
    const LiveGiftEvent& event() const { return m_event; }
    QString captionText() const;
    // The SVGA view while in SVGA mode, else nullptr.
    SvgaPlayerView* svgaView() const { return m_svga; }
    // The fallback's progress 0..1, or -1 when it is not running.
    qreal fallbackProgress() const;

    // The fallback's curves at progress t (0..1).
    static qreal fallbackScaleAt(qreal t);
    static qreal fallbackOpacityAt(qreal t);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void startFallback();
    void fallbackFrame();
    void svgaFailed(const QString& reason);
    void finish();
    QImage discPicture(qreal ratio) const;

    LiveGiftEvent m_event;
    std::function<void()> m_onDone;
    SvgaMovieStore& m_movies;
    Mode m_mode = Mode::fallback;
    ClockTimer* m_hardStop = nullptr;
    ClockTimer* m_frames = nullptr;
    SvgaPlayerView* m_svga = nullptr;
    QWidget* m_caption = nullptr;
    qint64 m_fallbackStartMs = -1;
    std::optional<QString> m_iconAddress;
    QImage m_icon;
    QImage m_disc;
};

// The full-screen effect of the queue's current luxury gift or entry animation, over the whole page; every
// effect that becomes current gets a player of its own. Takes no pointer input.
class LiveGiftFullscreenLayer : public QWidget {
    Q_OBJECT
public:
    // `movies` outlives the layer.
    LiveGiftFullscreenLayer(LiveGiftEffects* effects, SvgaMovieStore& movies, QWidget* parent = nullptr);

    LuxuryPlayer* player() const { return m_player; }
    // The queue's sequence number of the effect the player plays; 0 without one.
    quint64 playingSequence() const { return m_sequence; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow();

    QPointer<LiveGiftEffects> m_effects;
    SvgaMovieStore& m_movies;
    QPointer<LuxuryPlayer> m_player;
    quint64 m_sequence = 0;
};
