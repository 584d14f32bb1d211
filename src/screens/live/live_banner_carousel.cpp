/*
 * Resolves banner links and paints one banner's pictures as a wrapping row of pages that turns by
 * itself. The timer and a finished drag both go through turn(), which moves m_index, remembers the
 * page being left in m_previousIndex and starts the slide and dot animations. Those animations
 * only ask for repaints; paintEvent works out every position from their values, the drag offset
 * and the two indexes. A press stops the timer, and the release, or hiding the widget mid-press,
 * starts it afresh. A tap goes from openImage to openLiveBannerLink, which sends the link to the
 * router, the system or the in-app web view.
 */
#include "screens/live/live_banner_carousel.h"

#include "live/live_format.h"
#include "paths/app_routes.h"
#include "platform/url_opener.h"
#include "screens/chat/in_app_webview_page.h"
#include "ui_platform/router/router.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/blurred_pictures.h"
#include "utils/log.h"
#include "widgets/live/live_picture_load.h"
#include "widgets/painted_picture_loads.h"

#include <QApplication>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVariantAnimation>

#include <cmath>

namespace {

const QString kBannerTag = QStringLiteral("[Live]");
const QColor kBannerBase(0xF2, 0xF2, 0xF5);
const QColor kBannerDot(255, 255, 255, 128);
const QColor kBannerDotCurrent(255, 255, 255, 242);
constexpr qreal kBannerRadius = 8;
constexpr qreal kBannerDotSize = 6;
constexpr qreal kBannerDotCurrentWidth = 16;
constexpr qreal kBannerDotGap = 4;
constexpr qreal kBannerDotBottom = 8;
// A drag past this share of the width turns the page.
constexpr qreal kBannerTurnShare = 0.2;

// Pages that would start a sign-in again: never opened from outside content.
bool bannerSignInPattern(const QString& pattern) {
    // The whole pattern or a full leading segment must match: "/login" and "/login/code" are
    // caught, "/loginhelp" is not.
    for (const QLatin1String page :
         {QLatin1String("/welcome"), QLatin1String("/login"), QLatin1String("/register")}) {
        if (pattern == page || pattern.startsWith(page + QLatin1Char('/'))) {
            return true;
        }
    }
    return false;
}

// Callers pass a reason, a route pattern or a scheme, never the link itself, so its query and path
// stay out of the log.
void bannerRefused(const QString& why) {
    logDebug(kBannerTag, QStringLiteral("banner link refused: ") + why);
}

// C++ keeps the sign of the dividend in %, so the count is added before a second %: index -1 of 3
// gives -1, then 2, then 2. A count of 0 yields 0 instead of dividing by zero.
int bannerWrap(int index, int count) {
    return count > 0 ? ((index % count) + count) % count : 0;
}

} // namespace

// The image and title are taken by value because the coroutine must not depend on the caller's
// banner, which setBanner can replace.
QCoro::Task<> openLiveBannerLink(QWidget* context, LiveBannerImage image, std::optional<QString> title) {
    const QString link = image.linkUrl.value_or(QString()).trimmed();
    if (link.isEmpty()) {
        co_return;
    }
    // Every branch in here returns, so a link with a leading slash never reaches the web part
    // below. That includes the "//host/page" form.
    if (link.startsWith(QLatin1Char('/'))) {
        Router* router = AppRoutes::router();
        if (!router) {
            bannerRefused(QStringLiteral("no router for an in-app path"));
            co_return;
        }
        // The sign-in check runs on the pattern the router resolved, not on the raw link, so it
        // judges the page that would really be shown.
        const QString pattern = router->pagePattern(link);
        if (pattern.isEmpty()) {
            bannerRefused(QStringLiteral("no page takes the path"));
            co_return;
        }
        if (bannerSignInPattern(pattern)) {
            bannerRefused(QStringLiteral("sign-in page ") + pattern);
            co_return;
        }
        // The page's answer does not matter; the link's task ends here.
        router->pushAndForget(link);
        co_return;
    }
    // Strict parsing leaves the QUrl invalid on malformed input, where the tolerant default would
    // try to correct it.
    const QUrl url(link, QUrl::StrictMode);
    if (!UrlOpener::canOpen(url)) {
        // The link may carry personal data; its scheme says what was refused.
        bannerRefused(QStringLiteral("not a web address (scheme \"%1\")").arg(url.scheme()));
        co_return;
    }
    // Any other open type falls through to the in-app web view at the end.
    if (image.openType == u"external") {
        if (!UrlOpener::instance().open(url)) {
            logDebug(kBannerTag, QStringLiteral("banner link: the system did not open the address"));
        }
        co_return;
    }
    InAppWebViewPage::open(context, title.value_or(QString()), link);
}

LiveBannerCarousel::LiveBannerCarousel(LiveBanner banner, QWidget* parent)
    : QWidget(parent)
    , m_banner(std::move(banner)) {
    // Layouts consult heightForWidth() only when the size policy carries this flag; without it the
    // banner would not keep its proportions.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setObjectName(QStringLiteral("banner_%1").arg(m_banner.id));
    // Two levels of optional: an empty outer one means the address is not resolved yet, an empty
    // inner one means it was resolved and there is nothing to load. The list must stay as long as
    // the images, since paintItem indexes both with the same number.
    m_urls = QList<std::optional<std::optional<QString>>>(m_banner.images.size());

    m_timer = Clock::instance().createTimer(this);
    // The timer is not stopped when the widget is hidden; its ticks simply do nothing until the
    // widget is visible again.
    connect(m_timer, &ClockTimer::timeout, this, [this] {
        if (isVisible() && count() > 1 && !m_pressed) {
            turn(1);
        }
    });
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(slideMs);
    m_slide->setEasingCurve(QEasingCurve::InOutCubic);
    // The start value is missing on purpose: turn() sets it each time, because a slide after a
    // drag begins part of the way through.
    m_slide->setEndValue(1.0);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this] { update(); });
    m_dots = new QVariantAnimation(this);
    m_dots->setDuration(dotMs);
    m_dots->setStartValue(0.0);
    m_dots->setEndValue(1.0);
    connect(m_dots, &QVariantAnimation::valueChanged, this, [this] { update(); });
    m_pictures =
        std::make_unique<PaintedPictureLoads>(this, kBannerTag, [this](const QString&) { update(); });
    startAutoPlay();
}

LiveBannerCarousel::~LiveBannerCarousel() = default;

// With the same number of pictures the index, a running slide and a drag in progress all carry on
// over the new images. The resolved addresses are dropped in either case, as they belong to the
// old images.
void LiveBannerCarousel::setBanner(LiveBanner banner) {
    const bool recount = banner.images.size() != m_banner.images.size();
    m_banner = std::move(banner);
    m_urls = QList<std::optional<std::optional<QString>>>(m_banner.images.size());
    setObjectName(QStringLiteral("banner_%1").arg(m_banner.id));
    if (recount) {
        m_index = 0;
        m_previousIndex = 0;
        m_slide->stop();
        m_slideDirection = 0;
        m_dots->stop();
        m_drag = 0;
        m_dragging = false;
        startAutoPlay();
        // The preferred height changes between 0 and the ratio height when pictures appear or
        // vanish, so the layout has to ask again.
        updateGeometry();
    }
    m_index = std::min(m_index, std::max(0, count() - 1));
    update();
}

bool LiveBannerCarousel::autoPlaying() const {
    return m_timer->isActive();
}

bool LiveBannerCarousel::hasHeightForWidth() const {
    return true;
}

// For example 375 wide gives 375 * 280 / 750 = 140, which is also what sizeHint() reports.
int LiveBannerCarousel::heightForWidth(int width) const {
    if (m_banner.images.isEmpty() || width <= 0) {
        return 0;
    }
    return int(std::lround(double(width) * ratioHeight / ratioWidth));
}

QSize LiveBannerCarousel::sizeHint() const {
    const int width = ratioWidth / 2;
    return {width, heightForWidth(width)};
}

// Stopping first restarts the interval, so after a touch or a new set of pictures the next turn is
// a full interval away.
void LiveBannerCarousel::startAutoPlay() {
    m_timer->stop();
    if (count() > 1) {
        m_timer->start(autoPlayMs);
    }
}

void LiveBannerCarousel::turn(int step, bool animated) {
    if (count() < 2 || step == 0) {
        return;
    }
    // The page being left is kept for both animations: the slide moves it out and its dot narrows.
    m_previousIndex = m_index;
    m_index = bannerWrap(m_index + step, count());
    m_slideDirection = step > 0 ? 1 : -1;
    m_slide->stop();
    if (animated) {
        // The slide takes over where the finger let go: a drag of -90 on a width of 300 starts it
        // at 0.3, which paintEvent turns back into a shift of -90. This must be read before m_drag
        // is cleared below. A timer turn has no drag and starts at 0.
        const qreal dragged = width() > 0 ? std::min<qreal>(1, std::abs(m_drag) / width()) : 0;
        m_slide->setStartValue(dragged);
        m_slide->start();
    }
    m_drag = 0;
    m_dots->stop();
    m_dots->start();
    update();
}

void LiveBannerCarousel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    update();
}

void LiveBannerCarousel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden widget gets no release: the contact ends here, or the turning would stay held.
    if (m_pressed) {
        m_pressed = false;
        m_dragging = false;
        m_drag = 0;
        startAutoPlay();
    }
}

// The base colour is painted first and stays visible while the picture is loading or when it
// cannot be loaded.
void LiveBannerCarousel::paintItem(QPainter& p, const QRectF& box, int index) {
    p.fillRect(box, kBannerBase);
    if (index < 0 || index >= count()) {
        return;
    }
    // Resolved once (liveMediaUrl reads the upload configuration), and asked for only here: a picture
    // loads when its page is first on screen.
    std::optional<std::optional<QString>>& slot = m_urls[index];
    // A missing or refused address is stored as well, so it is not resolved and checked again on
    // every repaint.
    if (!slot) {
        std::optional<QString> url = liveMediaUrl(m_banner.images[index].imageUrl);
        if (url && !LivePictureLoad::mayLoad(*url)) {
            url.reset();
        }
        slot = url;
    }
    if (!*slot) {
        return;
    }
    const QImage picture = m_pictures->pictureFor(**slot);
    if (!picture.isNull()) {
        p.drawImage(box, picture, coverSource(picture.size(), box.size()));
    }
}

// A running slide wins over a drag, and a drag over the resting page. The dots go on top in each
// case.
void LiveBannerCarousel::paintEvent(QPaintEvent*) {
    if (count() == 0 || width() <= 0 || height() <= 0) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF whole(rect());
    QPainterPath round;
    round.addRoundedRect(whole, kBannerRadius, kBannerRadius);
    p.setClipPath(round);

    const qreal w = whole.width();
    if (m_slide->state() == QAbstractAnimation::Running && m_slideDirection != 0) {
        const qreal t = m_slide->currentValue().toReal();
        // Turning forward at t = 0.25 on a width of 300 shifts by -75: the old page sits at -75
        // and the new one at 225, edge to edge. Turning back mirrors both signs.
        const qreal shift = -m_slideDirection * t * w;
        paintItem(p, whole.translated(shift, 0), m_previousIndex);
        paintItem(p, whole.translated(shift + m_slideDirection * w, 0), m_index);
    } else if (m_dragging && m_drag != 0) {
        paintItem(p, whole.translated(m_drag, 0), m_index);
        // Dragging left uncovers the next page at the right edge, dragging right the one before it
        // at the left. With two pictures both neighbours are the same page.
        const int neighbour = bannerWrap(m_index + (m_drag < 0 ? 1 : -1), count());
        paintItem(p, whole.translated(m_drag + (m_drag < 0 ? w : -w), 0), neighbour);
    } else {
        paintItem(p, whole, m_index);
    }

    if (!showsDots()) {
        return;
    }
    // The current dot widens while the one before narrows.
    const qreal t = m_dots->state() == QAbstractAnimation::Running ? m_dots->currentValue().toReal() : 1.0;
    QList<qreal> widths;
    qreal total = 0;
    for (int i = 0; i < count(); ++i) {
        // The two shares add up to 1, so the row keeps its width during the animation: at t = 0.3
        // the current dot is 9 wide and the previous one 13, together 22 as at rest (16 + 6).
        qreal share = 0;
        if (i == m_index) {
            share = t;
        } else if (i == m_previousIndex && m_previousIndex != m_index) {
            share = 1 - t;
        }
        const qreal dotWidth = kBannerDotSize + (kBannerDotCurrentWidth - kBannerDotSize) * share;
        widths.append(dotWidth);
        total += dotWidth + (i > 0 ? kBannerDotGap : 0);
    }
    // Centres the row; three pictures at rest take 16 + 6 + 6 plus two gaps of 4, which is 36.
    qreal x = (w - total) / 2;
    const qreal y = whole.height() - kBannerDotBottom - kBannerDotSize;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count(); ++i) {
        p.setBrush(i == m_index ? kBannerDotCurrent : kBannerDot);
        p.drawRoundedRect(QRectF(x, y, widths[i], kBannerDotSize), kBannerDotSize / 2, kBannerDotSize / 2);
        x += widths[i] + kBannerDotGap;
    }
}

void LiveBannerCarousel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Any contact holds the turning until it ends.
    m_timer->stop();
    m_pressed = true;
    m_pressAt = event->position();
    m_drag = 0;
    m_dragging = false;
    event->accept();
}

void LiveBannerCarousel::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Measured from the press point, so once the threshold is passed the page jumps to the pointer
    // and follows it exactly.
    const qreal dx = event->position().x() - m_pressAt.x();
    if (!m_dragging && std::abs(dx) >= QApplication::startDragDistance() && count() > 1) {
        m_dragging = true;
        // paintEvent prefers a running slide, so the drag would stay invisible until the slide
        // ended.
        m_slide->stop();
    }
    if (m_dragging) {
        // One page at most: beyond the full width there would be no neighbour to paint.
        m_drag = std::clamp<qreal>(dx, -width(), width());
        update();
    }
    event->accept();
}

void LiveBannerCarousel::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_pressed || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    if (m_dragging) {
        m_dragging = false;
        // On a width of 300 the page turns from 60 pixels on; a shorter drag snaps back without an
        // animation.
        if (std::abs(m_drag) >= width() * kBannerTurnShare) {
            turn(m_drag < 0 ? 1 : -1);
        } else {
            m_drag = 0;
            update();
        }
    } else if (QLineF(event->position(), m_pressAt).length() < QApplication::startDragDistance() &&
               rect().contains(event->position().toPoint())) {
        // The distance test also turns away vertical moves and long moves over a single picture,
        // neither of which sets m_dragging.
        openImage(m_index);
    }
    // Reached after a turn, a snap back and a tap alike, since the press stopped the timer in all
    // three cases.
    startAutoPlay();
    event->accept();
}

void LiveBannerCarousel::openImage(int index) {
    if (index < 0 || index >= count()) {
        return;
    }
    const LiveBannerImage& image = m_banner.images[index];
    // A picture without a link takes no tap.
    if (image.linkUrl.value_or(QString()).trimmed().isEmpty()) {
        return;
    }
    // An empty title is passed on as no title.
    const std::optional<QString> title =
        m_banner.title.isEmpty() ? std::nullopt : std::optional<QString>(m_banner.title);
    spawnDetached(this, openLiveBannerLink(this, image, title), kBannerTag);
}
