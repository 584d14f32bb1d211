#pragma once

#include "live/live_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class ClockTimer;
class PaintedPictureLoads;
class QVariantAnimation;

// Follows a banner picture's link. A path starting with "/" is pushed only when the route table takes it
// and it is no sign-in page; any other link opens only as an http(s) address with a host, through UrlOpener
// for "external", else InAppWebViewPage. A link refused is logged and does nothing.
QCoro::Task<> openLiveBannerLink(QWidget* context, LiveBannerImage image, std::optional<QString> title);

// One banner's pictures, paged sideways without end in both directions (the index wraps), turning by
// itself every 4 s on the app clock while it has two pictures or more and no pointer is down on it; dots
// show the current picture. A picture loads when its page is first shown. A tap on a picture with a link
// follows it.
class LiveBannerCarousel : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 autoPlayMs = 4'000;
    static constexpr int slideMs = 400;
    static constexpr int dotMs = 200;
    // 750 : 280
    static constexpr int ratioWidth = 750;
    static constexpr int ratioHeight = 280;

    explicit LiveBannerCarousel(LiveBanner banner, QWidget* parent = nullptr);
    ~LiveBannerCarousel() override;

    // Another number of pictures starts again at picture 0; the same number keeps the position.
    void setBanner(LiveBanner banner);
    const LiveBanner& banner() const { return m_banner; }
    // The picture shown (or being turned to).
    int currentIndex() const { return m_index; }
    // Whether the 4 s turn is armed.
    bool autoPlaying() const;
    // Dots show only for two pictures or more.
    bool showsDots() const { return m_banner.images.size() > 1; }

    // Height for a width: 280/750 of it; 0 without pictures.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startAutoPlay();
    // Turns by `step` pages (±1), sliding unless `animated` is false.
    void turn(int step, bool animated = true);
    void paintItem(QPainter& p, const QRectF& box, int index);
    void openImage(int index);
    int count() const { return int(m_banner.images.size()); }

    LiveBanner m_banner;
    int m_index = 0;
    int m_previousIndex = 0;
    ClockTimer* m_timer = nullptr;
    // 0..1 of the running slide from m_previousIndex towards m_index; its direction.
    QVariantAnimation* m_slide = nullptr;
    int m_slideDirection = 0;
    QVariantAnimation* m_dots = nullptr;
    QList<std::optional<std::optional<QString>>> m_urls; // per picture, once resolved
    std::unique_ptr<PaintedPictureLoads> m_pictures;
    // The pointer contact: where it went down and how far it was dragged sideways.
    bool m_pressed = false;
    QPointF m_pressAt;
    qreal m_drag = 0;
    bool m_dragging = false;
};
