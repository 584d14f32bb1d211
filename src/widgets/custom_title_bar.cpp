/*
 * Draws a window's own title bar and turns mouse actions on it into window commands. Buttons,
 * drags and double clicks go to the WindowControl found for the bar, which is looked up on first
 * use and then kept. The maximize button's look follows the other direction: the bar registers as
 * a listener when first shown, and the callbacks pass the reported state to setMaximized(). That
 * method only updates the bar and never commands the window. The buttons paint themselves and run
 * their own tooltip timing.
 */
#include "widgets/custom_title_bar.h"

#include "l10n/app_localizations.h"
#include "theme/app_theme.h"
#include "utils/app_resources.h"
#include "utils/async/clock.h"
#include "utils/bundled_image.h"
#include "widgets/svg_icon.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

// The close button turns red under the mouse in every theme.
constexpr QColor kCloseHoverRed(0xF4, 0x43, 0x36);

constexpr int kTitlePaddingV = 5;

constexpr int kBarHeight = 40;
constexpr int kButtonWidth = 46;
constexpr int kIconSize = 18;
constexpr int kLogoSize = 20;
constexpr qint64 kTooltipDelayMs = 500;

} // namespace

// One of the three window buttons: a hover fill, an outlined icon in the text colour and a tooltip that
// appears after a fixed hover time rather than the style's default.
class TitleBarButton : public QAbstractButton {
public:
    TitleBarButton(const QString& objectName, bool danger, QWidget* parent)
        : QAbstractButton(parent)
        , m_danger(danger)
        , m_tooltipTimer(Clock::instance().createTimer(this)) {
        setObjectName(objectName);
        setFixedSize(kButtonWidth, kBarHeight);
        // Clicking a window button leaves the keyboard focus where it was, for example in a text
        // field.
        setFocusPolicy(Qt::NoFocus);
        m_tooltipTimer->setSingleShot(true);
        // The tooltip's anchor is the middle of the button, 4 pixels below its lower edge: (23,
        // 44) for a button of 46 by 40. The text is read when the timer fires, so a change made
        // during the delay is picked up.
        connect(m_tooltipTimer, &ClockTimer::timeout, this, [this] {
            QToolTip::showText(mapToGlobal(QPoint(width() / 2, height() + 4)), toolTip(), this);
        });
    }

    void setIcon(const QString& path, const QString& tooltip) {
        m_iconPath = path;
        setToolTip(tooltip);
        // Changing the tooltip property does not alter one already on screen, so it is shown again
        // with the new text while the mouse is over the button.
        if (QToolTip::isVisible() && m_hovered) {
            QToolTip::showText(mapToGlobal(QPoint(width() / 2, height() + 4)), tooltip, this);
        }
        update();
    }

    bool isHovered() const { return m_hovered; }

protected:
    bool event(QEvent* event) override {
        // Our own timer decides when the tooltip shows.
        if (event->type() == QEvent::ToolTip) {
            return true;
        }
        return QAbstractButton::event(event);
    }

    void enterEvent(QEnterEvent* event) override {
        m_hovered = true;
        m_tooltipTimer->start(kTooltipDelayMs);
        update();
        QAbstractButton::enterEvent(event);
    }

    void leaveEvent(QEvent* event) override {
        m_hovered = false;
        hideTooltip();
        update();
        QAbstractButton::leaveEvent(event);
    }

    // A press also cancels a tooltip still waiting to appear. The timer starts again only when the
    // mouse next enters the button.
    void mousePressEvent(QMouseEvent* event) override {
        hideTooltip();
        QAbstractButton::mousePressEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor onSurface = palette().color(QPalette::WindowText);
        if (m_hovered) {
            QColor fill = m_danger ? kCloseHoverRed : onSurface;
            // The close button's red is nearly opaque, while the others get a faint tint of the
            // text colour that works on light and dark themes alike.
            fill.setAlphaF(m_danger ? 0.9 : 0.1);
            // Leave the bar's bottom line visible.
            painter.fillRect(rect().adjusted(0, 0, 0, -1), fill);
        }
        // Drawn again on every hover change: the icon is rendered only when what it shows changes.
        const qreal dpr = devicePixelRatioF();
        // The cached picture depends on path, colour and pixel ratio, so a new icon, a theme
        // change or a move to a screen with another scale each renders it afresh. Anything else
        // that comes to affect the icon must join this test.
        if (m_icon.isNull() || m_iconColor != onSurface || m_iconDpr != dpr || m_renderedPath != m_iconPath) {
            m_icon = svgIconPixmap(m_iconPath, kIconSize, onSurface, dpr);
            m_iconColor = onSurface;
            m_iconDpr = dpr;
            m_renderedPath = m_iconPath;
        }
        painter.drawPixmap((width() - kIconSize) / 2, (height() - kIconSize) / 2, m_icon);
    }

private:
    void hideTooltip() {
        m_tooltipTimer->stop();
        // Qt shows one tooltip for the whole application; comparing the text avoids hiding one
        // that another widget has put up with different words.
        if (QToolTip::isVisible() && QToolTip::text() == toolTip()) {
            QToolTip::hideText();
        }
    }

    bool m_danger;
    bool m_hovered = false;
    QString m_iconPath;
    ClockTimer* m_tooltipTimer;
    QPixmap m_icon;
    // The path m_icon was rendered from. m_iconPath is the one wanted now, and paintEvent() brings
    // the two together.
    QString m_renderedPath;
    QColor m_iconColor;
    qreal m_iconDpr = 0;
};

CustomTitleBar::CustomTitleBar(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_minimizeButton(new TitleBarButton(QStringLiteral("minimizeButton"), false, this))
    , m_maximizeButton(new TitleBarButton(QStringLiteral("maximizeButton"), false, this))
    , m_closeButton(new TitleBarButton(QStringLiteral("closeButton"), true, this)) {
    const ThemeTokens& tokens = AppTheme::current();
    initAppResources();
    setFixedHeight(kBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* titleArea = new QWidget(this);
    titleArea->setObjectName(QStringLiteral("titleArea"));
    auto* titleLayout = new QHBoxLayout(titleArea);
    titleLayout->setContentsMargins(tokens.spacingMediumLarge, kTitlePaddingV, tokens.spacingMediumLarge,
                                    kTitlePaddingV);
    titleLayout->setSpacing(tokens.spacingMedium);

    auto* logo = new QLabel(titleArea);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setFixedSize(kLogoSize, kLogoSize);
    // Scaled once for the sharpest screen; QLabel would otherwise scale it without smoothing.
    const qreal dpr = qApp->devicePixelRatio();
    QPixmap logoPixmap =
        QPixmap::fromImage(readBundledImage(QStringLiteral(":/assets/logo.png")))
            .scaled(QSize(kLogoSize, kLogoSize) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // At a ratio of 2 the logo was scaled to 40 by 40 pixels; marking the ratio makes it count as
    // 20 by 20 again, which fits the label.
    logoPixmap.setDevicePixelRatio(dpr);
    logo->setPixmap(logoPixmap);

    auto* titleLabel = new QLabel(title, titleArea);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::Medium);
    titleLabel->setFont(titleFont);

    titleLayout->addWidget(logo);
    titleLayout->addWidget(titleLabel);
    titleLayout->addStretch(1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch gives the title area all the width the buttons leave: in a bar 600 wide, 600 - 3
    // * 46 = 462.
    layout->addWidget(titleArea, 1);
    layout->addWidget(m_minimizeButton);
    layout->addWidget(m_maximizeButton);
    layout->addWidget(m_closeButton);

    m_minimizeButton->setIcon(QStringLiteral(":/icons/minimize.svg"),
                              AppLocalizations::windowMinimizeTooltip.toString());
    m_closeButton->setIcon(QStringLiteral(":/icons/close.svg"),
                           AppLocalizations::windowCloseTooltip.toString());
    // Gives the maximize button its first icon and tooltip. The real state is asked for in
    // showEvent().
    setMaximized(false);

    // The control is looked up at the click, not during construction, when the bar may not yet sit
    // in its final window.
    connect(m_minimizeButton, &QAbstractButton::clicked, this, [this] { control()->minimize(); });
    connect(m_maximizeButton, &QAbstractButton::clicked, this, &CustomTitleBar::toggleMaximizeFromButton);
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] { control()->close(); });
}

// Without this the control would keep a listener pointer to a destroyed bar.
CustomTitleBar::~CustomTitleBar() {
    if (m_control) {
        m_control->removeListener(this);
    }
}

WindowControl* CustomTitleBar::control() {
    if (!m_control) {
        m_control = WindowControl::of(this);
    }
    return m_control;
}

void CustomTitleBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Hiding and showing the bar again ends here, so it is not registered a second time.
    if (m_control) {
        return;
    }
    // Listen first, then ask, so a change in between is not lost.
    control()->addListener(this);
    setMaximized(m_control->isMaximized());
}

void CustomTitleBar::onWindowMaximize() {
    setMaximized(true);
}

void CustomTitleBar::onWindowUnmaximize() {
    setMaximized(false);
}

void CustomTitleBar::setMaximized(bool maximized) {
    m_maximized = maximized;
    if (maximized) {
        m_maximizeButton->setIcon(QStringLiteral(":/icons/fullscreen_exit.svg"),
                                  AppLocalizations::windowRestoreTooltip.toString());
    } else {
        m_maximizeButton->setIcon(QStringLiteral(":/icons/fullscreen.svg"),
                                  AppLocalizations::windowMaximizeTooltip.toString());
    }
}

// Asks the window for its state instead of trusting m_maximized. The icon changes once the
// listener callback arrives, not here. Note that this path calls restore(), whereas a double click
// calls unmaximize().
void CustomTitleBar::toggleMaximizeFromButton() {
    WindowControl* window = control();
    if (window->isMaximized()) {
        window->restore();
    } else {
        window->maximize();
    }
}

void CustomTitleBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    QColor line = palette().color(QPalette::Mid);
    // Halves the alpha the palette colour already has, so 0.8 becomes 0.4 and a translucent colour
    // stays translucent.
    line.setAlphaF(line.alphaF() * 0.5);
    painter.fillRect(QRect(0, height() - 1, width(), 1), line);
}

// Left presses on the logo and title reach the bar because those widgets leave them unhandled; the
// buttons consume their own. The position is only remembered here, so a plain click moves nothing.
void CustomTitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressPos = event->position().toPoint();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CustomTitleBar::mouseMoveEvent(QMouseEvent* event) {
    // The distance is the sum of both axes: with a drag distance of 10, a move by (6, 4) starts
    // the drag and one by (6, 3) does not.
    if (m_pressPos && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the drag starts, so further moves of the same press cannot start it
        // again, even if the release never reaches the bar.
        m_pressPos.reset();
        control()->startDragging();
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void CustomTitleBar::mouseReleaseEvent(QMouseEvent* event) {
    m_pressPos.reset();
    QWidget::mouseReleaseEvent(event);
}

void CustomTitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // With no press remembered, moving the mouse while the second click is still held does not
    // drag the window that is just changing size.
    m_pressPos.reset();
    WindowControl* window = control();
    if (window->isMaximized()) {
        window->unmaximize();
    } else {
        window->maximize();
    }
    event->accept();
}
