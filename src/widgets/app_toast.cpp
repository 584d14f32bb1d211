#include "widgets/app_toast.h"

#include "theme/css_color.h"
#include "theme/theme_tokens.h"
#include "utils/async/clock.h"
#include "utils/shown_text.h"
#include "widgets/window_foot.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <algorithm>

// Near-black in every theme, with white text.

AppToast& AppToast::instance() {
    static AppToast* toast = new AppToast();
    return *toast;
}

AppToast::AppToast() = default;

qint64 AppToast::readingTimeMs(const QString& text) {
    // A second to notice the toast, then about five characters a second, up to a limit.
    constexpr qint64 noticeMs = 1000;
    constexpr qint64 perCharacterMs = 200;
    constexpr qint64 longestMs = 10'000;
    const qint64 characters = ShownText::cut(text, ShownText::messageChars).size();
    return std::clamp(noticeMs + perCharacterMs * characters, durationMs, longestMs);
}

void AppToast::show(const QString& text, QWidget* window, Position position, qint64 holdMs) {
    hide();
    if (text.isEmpty()) {
        return;
    }
    QWidget* host = window ? window->window() : QApplication::activeWindow();
    if (host) {
        auto* label = new QLabel(host);
        label->setObjectName(QStringLiteral("appToast"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setStyleSheet(QStringLiteral("QLabel#appToast { background: %1; color: white;"
                                            " border-radius: 8px; padding: 10px 16px; }")
                                 .arg(cssColor(kToastFill)));
        label->setText(ShownText::cut(text, ShownText::messageChars));
        // One line when it fits; a longer text wraps at the widest the window allows, not at the narrow
        // width a wrapping label picks by itself.
        label->setWordWrap(false);
        const int oneLine = label->sizeHint().width();
        label->setWordWrap(true);
        const int width = std::min(oneLine, qMax(160, host->width() * 2 / 3));
        label->resize(width, label->heightForWidth(width));
        const int top = position == Position::bottom
                            ? host->height() - windowFootInset(host) - label->height() - bottomMargin
                                                     : (host->height() - label->height()) / 2;
        label->move((host->width() - label->width()) / 2, top);
        label->show();
        label->raise();
        m_label = label;
    }
    // A timer of the clock in use now: the process-wide toast outlives any clock a test installs.
    m_timer = Clock::instance().createTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &ClockTimer::timeout, this, &AppToast::hide);
    m_timer->start(holdMs);
    Q_EMIT shown(text);
}

bool AppToast::isShowing() const {
    return m_timer && m_timer->isActive();
}

QString AppToast::currentText() const {
    return m_label ? m_label->text() : QString();
}

void AppToast::hide() {
    delete m_timer;
    m_timer = nullptr;
    if (m_label) {
        m_label->deleteLater();
        m_label = nullptr;
    }
}
