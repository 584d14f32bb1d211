/*
 * Shows a card with a text field over the window and hands the entered name back to a waiting
 * coroutine. ask() creates the overlay, runs it and waits; the buttons and the Return key end it
 * through finish(), with code 0 for cancel and 1 for confirm. The code alone carries no text, so
 * the name passes through m_result and from there into a string that ask() shares with its
 * handler. A caller gets either a trimmed, non-empty name or nothing.
 */
#include "widgets/chat_list/rename_label_dialog.h"

#include "l10n/chat_list_texts.h"
#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "theme/theme_tokens.h"
#include "utils/async/page_wait.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kCardWidth = 320;

} // namespace

RenameLabelDialog::RenameLabelDialog(QWidget* window, const QString& name)
    : WindowOverlay(window, AppTheme::current().scrimAt(kDialogScrimAlpha))
    , m_card(new QWidget(this))
    , m_field(new QLineEdit(m_card))
    , m_cancel(new QPushButton(ChatListTexts::cancel(), m_card))
    , m_confirm(new QPushButton(ChatListTexts::confirm(), m_card)) {
    setObjectName(QStringLiteral("renameLabelDialog"));
    const ThemeTokens& theme = AppTheme::current();
    const ColorScheme& scheme = theme.scheme;
    m_card->setObjectName(QStringLiteral("renameLabelCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setFixedWidth(kCardWidth);
    // The selector names the card's object name, so background and rounding stay on the card and
    // do not spread to the label, field and buttons inside it. Renaming the object means changing
    // both strings.
    m_card->setStyleSheet(QStringLiteral("QWidget#renameLabelCard { background: %1; border-radius: 20px; }")
                              .arg(cssColor(theme.dialogBackground.isValid() ? theme.dialogBackground
                                                                         : scheme.surfaceContainerHigh)));
    auto* title = new QLabel(ChatListTexts::renameLabelTitle(), m_card);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    title->setFont(titleFont);
    m_field->setObjectName(QStringLiteral("renameLabelField"));
    m_field->setMaxLength(maxLength);
    // A current name longer than maxLength is shortened here, so confirming it untouched returns
    // the shortened name.
    m_field->setText(name);
    m_cancel->setFlat(true);
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 8px 12px; }")
                                .arg(cssColor(scheme.primary)));
    m_confirm->setCursor(Qt::PointingHandCursor);
    m_confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                            " border-radius: 18px; padding: 8px 20px; }")
                                 .arg(cssColor(scheme.primary), cssColor(scheme.onPrimary)));
    connect(m_cancel, &QPushButton::clicked, this, [this] { finish(0); });
    const auto confirm = [this] {
        const QString trimmed = m_field->text().trimmed();
        // A blank name keeps the dialog open.
        if (trimmed.isEmpty()) {
            return;
        }
        // Stored before finish(), since the handler in ask() reads m_result when the answer is
        // reported.
        m_result = trimmed;
        finish(1);
    };
    connect(m_confirm, &QPushButton::clicked, this, confirm);
    connect(m_field, &QLineEdit::returnPressed, this, confirm);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    auto* layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(theme.spacingExtraLarge, theme.spacingExtraLarge, theme.spacingExtraLarge,
                               theme.spacingLarge);
    layout->setSpacing(theme.spacingLarge);
    layout->addWidget(title);
    layout->addWidget(m_field);
    layout->addLayout(buttons);
}

QCoro::Task<std::optional<QString>> RenameLabelDialog::ask(QWidget* context, QString name) {
    if (!context || !context->window()) {
        co_return std::nullopt;
    }
    auto* dialog = new RenameLabelDialog(context->window(), name);
    // The dialog goes once answered; its result is kept here first.
    auto result = std::make_shared<QString>();
    // Copies the name only for code 1; after a cancel or a close without a code the shared string
    // stays empty. The handler holds its own reference to that string, so it does not depend on
    // the coroutine's locals.
    connect(dialog, &WindowOverlay::answered, dialog, [dialog, result](bool hasCode, int code) {
        if (hasCode && code == 1) {
            *result = dialog->m_result;
        }
    });
    PageWait<std::optional<int>> running = whilePageLives(dialog, run(dialog));
    const std::optional<int> answer = co_await std::move(running);
    // An answer without a value also differs from 1, so this one test covers both cancelling and
    // closing without a choice.
    if (answer != 1 || result->isEmpty()) {
        co_return std::nullopt;
    }
    co_return *result;
}

QRect RenameLabelDialog::cardGeometry() const {
    return m_card->geometry();
}

// Centres the card in the overlay at its fixed width, with the height its contents ask for: in an
// overlay of 1000 by 700, a card 200 high lands at (340, 250).
void RenameLabelDialog::placeCard() {
    const int cardHeight = m_card->sizeHint().height();
    m_card->setGeometry((width() - kCardWidth) / 2, (height() - cardHeight) / 2, kCardWidth, cardHeight);
}

void RenameLabelDialog::focusInEvent(QFocusEvent*) {
    m_field->setFocus(Qt::OtherFocusReason);
}
