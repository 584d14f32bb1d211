/*
 * Turns one modal layer over a window into a single optional number for the coroutine that shows
 * it. `run` connects to the answer, shows the layer and suspends; clicks, keys and subclasses all
 * end in `finish`, which emits once and schedules deletion. Window resizes come in through an
 * event filter and pass by `fitWindow` to `resizeEvent`, which places the card again.
 */
#include "widgets/window_overlay.h"

#include "utils/async/completer.h"
#include "utils/async/page_wait.h"
#include "widgets/overlay_focus.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

WindowOverlay::WindowOverlay(QWidget* window, QColor scrim)
    : QWidget(window)
    , m_scrim(scrim) {
    setFocusPolicy(Qt::StrongFocus);
    window->installEventFilter(this);
    // The widget is still hidden, so Qt defers the resize event until it is shown and the pure
    // virtual `placeCard` is not reached from here.
    setGeometry(window->rect());
}

QCoro::Task<std::optional<int>> WindowOverlay::run(WindowOverlay* created) {
    QPointer<WindowOverlay> overlay = created;
    Completer<std::optional<int>> answered;
    connect(overlay, &WindowOverlay::answered, overlay, [answered](bool hasCode, int code) mutable {
        answered.complete(hasCode ? std::optional<int>(code) : std::nullopt);
    });
    // Covers deletion without `finish`, for instance together with the parent window; it also
    // fires after a normal answer.
    connect(overlay, &QObject::destroyed, [answered]() mutable { answered.complete(std::nullopt); });
    overlay->placeCard();
    overlay->show();
    overlay->raise();
    takeOverlayFocus(overlay);
    // Closing the overlay is an answer too (none): the caller is told either way.
    PageWait<std::optional<int>> waiting = whilePageLives(QCoreApplication::instance(), answered.future());
    const std::optional<int> answer = co_await std::move(waiting);
    co_return answer;
}

void WindowOverlay::finish(std::optional<int> code) {
    if (m_finished) {
        return;
    }
    // Set before the signal, so a listener that calls `finish` again gets no second answer.
    m_finished = true;
    hide();
    Q_EMIT answered(code.has_value(), code.value_or(-1));
    // Deferred because the overlay's own event handlers are still on the stack.
    deleteLater();
}

bool WindowOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        fitWindow();
    }
    return QWidget::eventFilter(watched, event);
}

void WindowOverlay::setKeepsTitleBar(bool keeps) {
    m_keepsTitleBar = keeps;
    fitWindow();
}

void WindowOverlay::fitWindow() {
    if (QWidget* window = parentWidget()) {
        setGeometry(m_keepsTitleBar ? pageAreaBelowTitleBar(window) : window->rect());
    }
}

void WindowOverlay::mousePressEvent(QMouseEvent* event) {
    // The back button dismisses even over the card.
    if (event->button() == Qt::BackButton || !cardGeometry().contains(event->position().toPoint())) {
        finish(std::nullopt);
    }
    event->accept();
}

void WindowOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        finish(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

void WindowOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_scrim);
}

void WindowOverlay::resizeEvent(QResizeEvent*) {
    placeCard();
}
