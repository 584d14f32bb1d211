/*
 * Shows one message at a time at the foot of the parent widget. Showing a message replaces the
 * current one, places the strip for the new text and starts a single-shot timer, whose end hides
 * it again. An event filter on the parent places the strip anew when the page changes size.
 */
#include "widgets/snack_bar_host.h"

#include "theme/app_theme.h"
#include "utils/async/clock.h"
#include "utils/shown_text.h"
#include "widgets/window_foot.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

// Dark grey in every theme, with white text.
const QString kSnackBarBackground = QStringLiteral("rgba(50, 50, 50, 240)");

constexpr int kPaddingV = 10;

SnackBarHost::SnackBarHost(QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
    , m_timer(Clock::instance().createTimer(this)) {
    setObjectName(QStringLiteral("snackBarHost"));
    // Without this attribute a QWidget subclass does not paint its style sheet background.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#snackBarHost { background: %1; border-radius: 4px; }"
                                 " QLabel { color: white; }")
                      .arg(kSnackBarBackground));
    const ThemeTokens& tokens = AppTheme::current();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(tokens.spacingLarge, kPaddingV, tokens.spacingLarge, kPaddingV);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
    m_timer->setSingleShot(true);
    connect(m_timer, &ClockTimer::timeout, this, &SnackBarHost::hideCurrentSnackBar);
    if (parent) {
        parent->installEventFilter(this);
    }
    // An explicit hide keeps the strip hidden when the parent is shown.
    QWidget::hide();
}

// Tests each widget on the way up, then its direct children only, so a host deeper inside a
// neighbouring widget is not picked.
SnackBarHost* SnackBarHost::of(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* host = qobject_cast<SnackBarHost*>(const_cast<QWidget*>(w))) {
            return host;
        }
        if (auto* host = w->findChild<SnackBarHost*>(QString(), Qt::FindDirectChildrenOnly)) {
            return host;
        }
    }
    return nullptr;
}

void SnackBarHost::showSnackBar(const QString& text, qint64 forMs) {
    hideCurrentSnackBar();
    m_label->setText(ShownText::cut(text, ShownText::messageChars));
    place();
    show();
    raise();
    // A zero or negative time falls back to durationMs.
    m_timer->start(forMs > 0 ? forMs : durationMs);
    Q_EMIT shown(text);
}

void SnackBarHost::hideCurrentSnackBar() {
    m_timer->stop();
    m_label->clear();
    hide();
}

bool SnackBarHost::isShowing() const {
    // The timer decides, not visibility, so a message still counts as showing while its page is
    // hidden.
    return m_timer->isActive();
}

QString SnackBarHost::currentText() const {
    return m_label->text();
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void SnackBarHost::place() {
    QWidget* page = parentWidget();
    if (!page) {
        return;
    }
    // A page 400 wide gives 368, leaving 16 on each side; the width never drops below 120.
    const int width = qMax(120, page->width() - 32);
    resize(width, heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height());
    // Uses height(), so the resize must come first.
    move(16, page->height() - windowFootInset(page) - height() - 16);
}
