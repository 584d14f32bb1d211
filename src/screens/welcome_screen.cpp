/*
 * Shows the splash page and lets a WelcomeFlow drive its one button. The first show queues the
 * flow's open() as a detached task; after that the flow's stateChanged signal refreshes the
 * button, and its decisions and navigations are passed on as this widget's own signals. Clicks go
 * straight to the flow, so no navigation logic lives here. The background is the bundled picture,
 * or a drawing in the theme's colours when that picture is null.
 */
#include "screens/welcome_screen.h"

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "utils/app_resources.h"
#include "utils/async/spawn_detached.h"
#include "utils/bundled_image.h"
#include "widgets/progress_ring.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>

namespace {

const QString kWelcomeScreenTag = QStringLiteral("[Welcome]");
constexpr int kButtonWidth = 220;
constexpr int kButtonHeight = 48;
constexpr int kButtonMargin = 24;

} // namespace

// The flow is built in the initialiser list because the connections and the closing updateButton()
// call use it. It is a child of this widget, so Qt deletes it with the page.
WelcomeScreen::WelcomeScreen(std::function<void(const QString&)> go, MediaCacheService* mediaCache,
                             QWidget* parent)
    : QWidget(parent)
    , m_flow(new WelcomeFlow(WelcomeFlow::Hooks{std::move(go), mediaCache}, this)) {
    setObjectName(QStringLiteral("welcomeScreen"));
    initAppResources();
    // A null image is an accepted result: paintEvent() then draws paintSplash() instead.
    m_splash = readBundledImage(QStringLiteral(":/assets/images/welcome_bk.png"));

    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("welcomeButton"));
    m_button->setFixedSize(kButtonWidth, kButtonHeight);
    const ThemeTokens& tokens = AppTheme::current();
    QColor fill = tokens.scheme.primary;
    fill.setAlphaF(0.9f);
    // HexArgb keeps the 0.9 opacity in the style sheet; the plain name() would drop it. The radius
    // of 24 is half of kButtonHeight, which makes the ends half circles, so the two must change
    // together.
    m_button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                           " border-radius: 24px; font-size: 16px; }")
                                .arg(fill.name(QColor::HexArgb), tokens.scheme.onPrimary.name()));
    auto* ringLayout = new QHBoxLayout(m_button);
    ringLayout->setContentsMargins(0, 0, 0, 0);
    // Created without a parent: addWidget() hands it to the button, which owns it from then on. It
    // lies where the label would be, so updateButton() empties the text while the ring shows.
    m_ring = new ProgressRing(20, 2);
    m_ring->setColor(Qt::white);
    ringLayout->addWidget(m_ring, 0, Qt::AlignCenter);
    connect(m_button, &QPushButton::clicked, m_flow, &WelcomeFlow::press);
    connect(m_flow, &WelcomeFlow::stateChanged, this, &WelcomeScreen::updateButton);
    connect(m_flow, &WelcomeFlow::decided, this, &WelcomeScreen::decided);
    connect(m_flow, &WelcomeFlow::navigatedTo, this, &WelcomeScreen::navigatedTo);
    updateButton();
}

WelcomeScreen::~WelcomeScreen() = default;

// Places the button at each show but starts the flow only at the first one. The flag is set before
// the call is queued, so hiding and showing the page again cannot open the flow twice.
void WelcomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeButton();
    if (m_firstFrameSeen) {
        return;
    }
    m_firstFrameSeen = true;
    QPointer<WelcomeScreen> self(this);
    // Queued, so that the flow opens from the event loop after this show event has returned, not
    // in the middle of it.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) {
                spawnDetached(self, self->m_flow->open(), kWelcomeScreenTag);
            }
        },
        Qt::QueuedConnection);
}

void WelcomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButton();
}

// The button is in no layout, so every show and resize must call this. It is centred with its
// lower edge kButtonMargin above the page's: on a 400 x 800 page it goes to (90, 728).
void WelcomeScreen::placeButton() {
    m_button->move((width() - kButtonWidth) / 2, height() - kButtonMargin - kButtonHeight);
}

// Works from its arguments alone, and save() and restore() hand the painter back with its state
// unchanged. Lengths derive from the shorter side of the area, positions from its width and
// height.
void WelcomeScreen::paintSplash(QPainter& painter, const QRect& area, const ThemeTokens& tokens) {
    const ColorScheme& c = tokens.scheme;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = qMin(area.width(), area.height());

    // The ground has no edges, so it is drawn at an eighth of the size and stretched: gradients over the
    // whole page cost several milliseconds of the first frame at full size.
    constexpr int kGroundScale = 8;
    // At least one pixel each way: an area narrower than 8 would otherwise give a null image,
    // which cannot be painted on.
    QImage ground(qMax(1, area.width() / kGroundScale), qMax(1, area.height() / kGroundScale),
                  QImage::Format_ARGB32_Premultiplied);
    // A see-through surface (under a background picture) stays see-through.
    ground.fill(Qt::transparent);
    {
        // The enclosing block ends this painter before the image is drawn onto the page.
        QPainter small(&ground);
        // The true ratio, not 1/8, because the integer division cuts off: a width of 803 gives 100
        // pixels, a ratio of about 0.1245. With the shift that follows, the drawing below can use
        // the page's own coordinates.
        small.scale(qreal(ground.width()) / qMax(1, area.width()),
                    qreal(ground.height()) / qMax(1, area.height()));
        small.translate(-area.topLeft());
        // A diagonal wash from the primary container through the surface to the tertiary container.
        QLinearGradient wash(area.topLeft(), area.bottomRight());
        wash.setColorAt(0.0, c.primaryContainer);
        wash.setColorAt(0.55, c.surface);
        wash.setColorAt(1.0, c.tertiaryContainer);
        small.fillRect(area, wash);

        // Soft discs in the theme's accents, sized by the shorter side so that every width keeps the balance.
        const auto disc = [&](QPointF centre, qreal radius, QColor colour, qreal alpha) {
            colour.setAlphaF(float(alpha));
            QRadialGradient glow(centre, radius);
            glow.setColorAt(0.0, colour);
            // The rim keeps the same colour at zero opacity, so the disc fades out without
            // changing its hue.
            colour.setAlphaF(0.0f);
            glow.setColorAt(1.0, colour);
            // Transparent at its radius and padded beyond: a square filled with it is the disc.
            small.fillRect(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), glow);
        };
        // On a 400 x 800 area at the origin this disc is centred at (72, 176) with a radius of
        // 220.
        disc(QPointF(area.left() + area.width() * 0.18, area.top() + area.height() * 0.22), unit * 0.55,
             c.primary, 0.35);
        disc(QPointF(area.left() + area.width() * 0.86, area.top() + area.height() * 0.78), unit * 0.6,
             c.tertiary, 0.3);
        disc(QPointF(area.left() + area.width() * 0.7, area.top() + area.height() * 0.12), unit * 0.25,
             c.secondary, 0.25);
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(area), ground);

    // Two bubbles of a conversation in the middle: the mark of a messenger, drawn rather than borrowed.
    const QPointF centre(area.center().x(), area.top() + area.height() * 0.42);
    const qreal w = unit * 0.26;
    const qreal h = w * 0.62;
    const auto bubble = [&](QRectF box, QColor fill, bool tailLeft) {
        QPainterPath path;
        path.addRoundedRect(box, h * 0.45, h * 0.45);
        QPainterPath tail;
        const qreal x = tailLeft ? box.left() + w * 0.18 : box.right() - w * 0.18;
        const qreal dx = tailLeft ? -w * 0.1 : w * 0.1;
        // The tail's base starts one pixel inside the box, so no gap shows between the two
        // outlines.
        tail.moveTo(x - w * 0.06, box.bottom() - 1);
        tail.lineTo(x + dx, box.bottom() + h * 0.28);
        tail.lineTo(x + w * 0.08, box.bottom() - 1);
        tail.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        // One fill of both outlines (winding: the overlap counts once), no boolean operation on paths.
        path.addPath(tail);
        path.setFillRule(Qt::WindingFill);
        painter.drawPath(path);
    };
    // The first bubble reaches down to 0.1 h below the centre and the second starts at 0.05 h, so
    // they overlap slightly and the one drawn later lies on top.
    bubble(QRectF(centre.x() - w * 0.78, centre.y() - h * 0.9, w, h), c.primary, true);
    // A theme may leave this colour unset, which shows as an invalid QColor.
    QColor answer = c.surfaceContainerHighest.isValid() ? c.surfaceContainerHighest : c.surface;
    bubble(QRectF(centre.x() - w * 0.22, centre.y() + h * 0.05, w, h), answer, false);
    painter.setBrush(c.onPrimary);
    // Three dots around the middle of the first bubble: -0.78 w + 0.5 w = -0.28 w across and -0.9
    // h + 0.5 h = -0.4 h down. They have no outline because bubble() left the painter without a
    // pen.
    for (int i = -1; i <= 1; ++i) {
        painter.drawEllipse(QPointF(centre.x() - w * 0.28 + i * w * 0.2, centre.y() - h * 0.4), h * 0.08,
                            h * 0.08);
    }
    painter.restore();
}

void WelcomeScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_splash.isNull()) {
        paintSplash(painter, rect(), AppTheme::current());
        return;
    }
    painter.fillRect(rect(), Qt::black);
    // Scaled to cover the page, with the excess cut equally on both sides: a 1000 x 1000 picture
    // on a 400 x 800 page becomes 800 x 800 and starts at x = -200. The black is therefore seen
    // only through transparent parts of the picture.
    const QSize covered = m_splash.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    const QRect target(QPoint((width() - covered.width()) / 2, (height() - covered.height()) / 2), covered);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_splash);
}

// Derives the whole look of the button from the flow, so it can run at any time and in any order.
// Whether a press is accepted is asked separately from busy, so a button that shows its label may
// still be disabled.
void WelcomeScreen::updateButton() {
    const bool busy = m_flow->isBusy();
    m_ring->setVisible(busy);
    m_button->setText(busy ? QString() : AppLocalizations::current().welcomeStartButton());
    m_button->setEnabled(m_flow->acceptsPress());
}
