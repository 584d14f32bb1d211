/*
 * Gives the withdrawal pages their default actions and builds the label and button they share.
 * Pushing a page lays it over the opener's window and suspends the caller; the page's finished
 * signal, or the closing callback handed to showPageOverWindow, completes a shared Completer, and
 * the caller resumes with the result. An invalid QVariant stands for a page closed without one.
 */
#include "screens/live/live_withdraw_hooks.h"

#include "widgets/live/live_style.h"
#include "utils/async/completer.h"
#include "utils/async/page_wait.h"
#include "widgets/app_feedback.h"
#include "widgets/confirm_dialog.h"
#include "widgets/media/image_lightbox.h"
#include "widgets/page_over_window.h"
#include "widgets/snack_bar_host.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>

void LiveWithdrawPage::finish(const QVariant& result) {
    if (m_finished) {
        return;
    }
    // Set before the signal goes out, so a slot that calls finish() again returns at the check
    // above and finished is emitted once.
    m_finished = true;
    Q_EMIT finished(result);
}

namespace {

constexpr int kHooksSubmitHeight = 46;

QCoro::Task<QVariant> pushOverWindow(QWidget* context, LiveWithdrawPage* page) {
    QWidget* window = context ? context->window() : nullptr;
    // The function owns the page it is given: with no window to show it on, it deletes the page
    // and answers like a page closed without a result.
    if (!window) {
        delete page;
        co_return QVariant();
    }
    page->setParent(window);
    // The page covers the hosts below it: its own messages show on it.
    auto* messages = new SnackBarHost(page);
    Completer<QVariant> done;
    // The closing function exists only after showPageOverWindow returns, later than the connection
    // below; the shared holder lets the slot find it then.
    auto takeAway = std::make_shared<std::function<void()>>();
    QObject::connect(
        page, &LiveWithdrawPage::finished, page,
        [done, takeAway, messages, opener = QPointer<QWidget>(context)](const QVariant& result) mutable {
            // A message shown as the page closes ("提现申请已提交…") stays in sight on the opener.
            const QString lastWord = messages->isShowing() ? messages->currentText() : QString();
            // The page goes first: completing resumes the opener, which may already open the
            // next one.
            if (*takeAway) {
                // Moved out and the holder emptied before the call, so the page is taken away at
                // most once even if closing leads back here.
                const std::function<void()> close = std::move(*takeAway);
                *takeAway = nullptr;
                close();
            }
            if (opener && !lastWord.isEmpty()) {
                showAppFeedback(opener, lastWord);
            }
            done.complete(result);
        });
    *takeAway = showPageOverWindow(page, window, [done]() mutable { done.complete(QVariant()); });
    PageWait<QVariant> waiting = whilePageLives(context, done.future());
    QVariant result = co_await std::move(waiting);
    co_return result;
}

} // namespace

LiveWithdrawHooks LiveWithdrawHooks::defaults() {
    LiveWithdrawHooks hooks;
    hooks.feedback = [](QWidget* context, const QString& text) { showAppFeedback(context, text); };
    hooks.confirm = [](QWidget* context, QString title, QString message) -> QCoro::Task<bool> {
        PageWait<std::optional<bool>> asking = whilePageLives(context, ConfirmDialog::ask(
            context, {std::move(title), std::move(message), QStringLiteral("取消"), QStringLiteral("确定")}));
        const std::optional<bool> answer = co_await std::move(asking);
        // An empty answer counts as "取消": only an explicit true confirms.
        co_return answer.value_or(false);
    };
    hooks.previewImage = [](QWidget* context, QString address) {
        if (QWidget* window = context ? context->window() : nullptr) {
            ImageLightbox::open(window, address, std::nullopt, QString(), std::nullopt);
        }
    };
    hooks.push = pushOverWindow;
    return hooks;
}

QLabel* makeLiveLabel(const QString& text, QWidget* parent, int pixelSize, const QColor& color, bool bold) {
    auto* label = new QLabel(text, parent);
    // By default QLabel guesses the format and would render text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    // QFont accepts only pixel sizes above zero, so 0 must not reach it.
    if (pixelSize > 0) {
        font.setPixelSize(pixelSize);
    }
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    label->setFont(font);
    if (color.isValid()) {
        // A palette, not a style sheet: rows are built as they scroll into view, and a style sheet per
        // label costs a style of its own.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    return label;
}

QPushButton* makeLiveSubmitButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFixedHeight(kHooksSubmitHeight);
    // The disabled fill is the accent made 40 percent brighter, which is what lighter(140) gives.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                         "border-radius: 8px; } QPushButton:disabled { background: %2; }")
                              .arg(LiveStyle::accent.name(), LiveStyle::accent.lighter(140).name()));
    return button;
}
