/*
 * Stacks a painted, clickable header over a panel that holds the caller's content. A click on the
 * header only emits headerTapped(); setOpen() does the opening, fading the panel through
 * setVisibleFaded() and starting a timer for the chevron. stepTurn() then works out the turn from
 * the time passed, gives it to the header to paint and restarts the timer until the time is up.
 * Time comes from Clock, so the turn runs on whichever clock is installed.
 */
#include "widgets/expanding_panel_row.h"

#include "theme/app_theme.h"
#include "utils/async/clock.h"
#include "widgets/animated_visibility.h"
#include "widgets/svg_icon.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int kPanelRowIcon = 22;
constexpr int kPanelRowChevron = 18;
constexpr int kPanelRowPadding = 16;
constexpr int kPanelRowHeight = 44;
constexpr int kPanelRowTwoLineHeight = 56;
constexpr double kPanelRowSubtitleScale = 0.85;
constexpr int kPanelRowCornerRadius = 8;
constexpr int kPanelRowTextGap = 8;
constexpr qint64 kPanelRowFrameMs = 16;

} // namespace

// The tappable line above the panel, drawn like the account pages' rows; its chevron turns with the panel.
class PanelRowHeader final : public QAbstractButton {
public:
    PanelRowHeader(const QString& iconPath, const QString& title, QWidget* parent)
        : QAbstractButton(parent)
        , m_icon(iconPath) {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // The turn runs from 0, closed, to 1, open. It is only stored here; paintEvent() makes the
    // angle from it.
    void setTurn(double turn) {
        m_turn = turn;
        update();
    }

    void setSubtitle(const QString& text, const QColor& color) {
        m_subtitle = text;
        m_subtitleColor = color;
        // A first subtitle takes the row from 44 to 56 pixels and an empty one takes it back, so
        // the layout has to ask for the size again.
        updateGeometry();
        update();
    }
    QString subtitle() const { return m_subtitle; }

    QSize sizeHint() const override {
        // The height is binding because the vertical policy is Fixed; the width of 240 is only a
        // wish, as the row expands sideways.
        return {240, m_subtitle.isEmpty() ? kPanelRowHeight : kPanelRowTwoLineHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = AppTheme::current().scheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse()) {
            QColor hover = c.onSurface;
            hover.setAlpha(isDown() ? 30 : 14);
            QPainterPath path;
            path.addRoundedRect(rect(), kPanelRowCornerRadius, kPanelRowCornerRadius);
            p.fillPath(path, hover);
        }
        QColor fg = c.onSurface;
        QColor sub = c.onSurfaceVariant;
        if (!isEnabled()) {
            fg.setAlphaF(0.38);
            sub.setAlphaF(0.38);
        }
        const qreal dpr = devicePixelRatioF();
        int x = kPanelRowPadding;
        // With an icon the text starts at 16 + 22 + 16 = 54; without one it starts at 16, leaving
        // no gap.
        if (!m_icon.isEmpty()) {
            p.drawPixmap(x, (height() - kPanelRowIcon) / 2, svgIconPixmap(m_icon, kPanelRowIcon, fg, dpr));
            x += kPanelRowIcon + kPanelRowPadding;
        }
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        QPixmap chevron =
            svgIconPixmap(QStringLiteral(":/icons/chevron_right.svg"), kPanelRowChevron, sub, dpr);
        if (rtl) {
            chevron = chevron.transformed(QTransform().scale(-1, 1));
        }
        // Pointing along the line when closed, down when open: a mirrored chevron turns the other way.
        const QPointF centre(width() - kPanelRowPadding - kPanelRowChevron / 2.0, height() / 2.0);
        // The origin moves to the chevron's centre before the rotation, and the pixmap is drawn
        // from minus half its size, so it spins in place. A turn of 0.5 gives 45 degrees.
        // restore() must come before the text is drawn, or the text would be turned as well.
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(centre);
        p.rotate((rtl ? -90.0 : 90.0) * m_turn);
        p.drawPixmap(QPointF(-kPanelRowChevron / 2.0, -kPanelRowChevron / 2.0), chevron);
        p.restore();

        // The text ends before the chevron: in a row 240 wide that is 240 - 16 - 18 - 8 = 198,
        // which leaves 144 for a title beside an icon.
        const int right = width() - kPanelRowPadding - kPanelRowChevron - kPanelRowTextGap;
        p.setFont(font());
        p.setPen(fg);
        if (m_subtitle.isEmpty()) {
            p.drawText(QRect(x, 0, right - x, height()), Qt::AlignVCenter | Qt::AlignLeft,
                       fontMetrics().elidedText(text(), Qt::ElideRight, right - x));
            return;
        }
        // The title sits at the bottom of the upper half and the subtitle at the top of the lower,
        // so the two meet in the middle. The lower half takes the odd pixel of an odd height.
        const int half = height() / 2;
        p.drawText(QRect(x, 0, right - x, half), Qt::AlignBottom | Qt::AlignLeft,
                   fontMetrics().elidedText(text(), Qt::ElideRight, right - x));
        QFont small = font();
        small.setPointSizeF(small.pointSizeF() * kPanelRowSubtitleScale);
        p.setFont(small);
        QColor subtitleInk = m_subtitleColor.isValid() ? m_subtitleColor : sub;
        // A caller's colour has not been dimmed yet, while `sub` has. setAlphaF() sets the opacity
        // and does not multiply it, so dimming `sub` twice changes nothing.
        if (!isEnabled()) {
            subtitleInk.setAlphaF(0.38);
        }
        p.setPen(subtitleInk);
        // Elided with the metrics of the small font; those of the header's own font would cut the
        // subtitle too early.
        p.drawText(QRect(x, half, right - x, height() - half), Qt::AlignTop | Qt::AlignLeft,
                   QFontMetrics(small).elidedText(m_subtitle, Qt::ElideRight, right - x));
    }

private:
    QString m_icon;
    QString m_subtitle;
    QColor m_subtitleColor;
    double m_turn = 0;
};

ExpandingPanelRow::ExpandingPanelRow(const QString& iconPath, const QString& title, QWidget* content,
                                     QWidget* parent)
    : QWidget(parent)
    , m_header(new PanelRowHeader(iconPath, title, this))
    , m_panel(new QWidget(this)) {
    const ThemeTokens& tokens = AppTheme::current();
    connect(m_header, &QAbstractButton::clicked, this, &ExpandingPanelRow::headerTapped);
    auto* panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(tokens.spacingLarge, tokens.spacingSmall, tokens.spacingLarge,
                                    tokens.spacingMediumLarge);
    // The content may be null, which leaves an empty panel; otherwise the layout makes it a child
    // of the panel, which then owns it.
    if (content) {
        panelLayout->addWidget(content);
    }
    m_panel->hide();

    // As tall as the header and the open panel need, never stretched by the page.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_panel);
}

ExpandingPanelRow::~ExpandingPanelRow() = default;

void ExpandingPanelRow::setSubtitle(const QString& text, const QColor& color) {
    m_header->setSubtitle(text, color);
}

QString ExpandingPanelRow::subtitle() const {
    return m_header->subtitle();
}

QAbstractButton* ExpandingPanelRow::header() const {
    return m_header;
}

void ExpandingPanelRow::setOpen(bool open) {
    if (open == m_open) {
        return;
    }
    m_open = open;
    setVisibleFaded(m_panel, open, animationMs);
    // Starting from the current turn lets a reversal go on from where the chevron stands: closing
    // at 0.3 runs from 0.3 to 0 with no jump, and still takes the full animationMs.
    m_turnFrom = m_turn;
    m_turnTo = open ? 1.0 : 0.0;
    // The timer of an unfinished turn is stopped first, or two timers would step the same chevron.
    if (m_turnTimer) {
        m_turnTimer->stop();
        m_turnTimer->deleteLater();
    }
    // The clock in use now: a test may have installed its own since the last turn.
    Clock& clock = Clock::instance();
    m_turnStartMs = clock.monotonicMs();
    m_turnTimer = clock.createTimer(this);
    // Each timeout asks for the next one in stepTurn(), so the animation ends by simply not
    // restarting the timer.
    m_turnTimer->setSingleShot(true);
    connect(m_turnTimer, &ClockTimer::timeout, this, [this] { stepTurn(); });
    m_turnTimer->start(kPanelRowFrameMs);
}

// Progress comes from elapsed time, not from a count of frames, so a late timeout skips ahead and
// the turn still ends on time.
void ExpandingPanelRow::stepTurn() {
    const qint64 elapsed = Clock::instance().monotonicMs() - m_turnStartMs;
    if (elapsed >= animationMs) {
        // The end value is set exactly, free of rounding from the curve, and the timer is left
        // stopped.
        m_turn = m_turnTo;
    } else {
        static const QEasingCurve curve(QEasingCurve::InOutCubic);
        // For an opening from 0 over 180 ms, 45 ms is a progress of 0.25, which the cubic curve
        // maps to 0.0625; at 90 ms both are 0.5.
        m_turn = m_turnFrom + (m_turnTo - m_turnFrom) * curve.valueForProgress(double(elapsed) / animationMs);
        // The last wait is shortened to land on the end: at 170 of 180 ms it is 10, not 16.
        m_turnTimer->start(qMin(kPanelRowFrameMs, animationMs - elapsed));
    }
    m_header->setTurn(m_turn);
}
