/*
 * Asks a yes-or-no question on a card over the window and turns the button pressed into an
 * optional bool. The constructor builds the card from the texts given and has the buttons finish
 * with code 0 or 1; ask() shows it, waits, and maps that code to false or true. Closing without a
 * code stays distinct from false, as an empty optional.
 */
#include "widgets/confirm_dialog.h"

#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "theme/theme_tokens.h"
#include "utils/async/page_wait.h"
#include "utils/shown_text.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int cardWidth = 320;

} // namespace

// Title and body are cut to separate limits before their labels exist, so overlong text never
// reaches the layout; the button labels are used as they come.
ConfirmDialog::ConfirmDialog(QWidget* window, const ConfirmDialogTexts& texts)
    : WindowOverlay(window, AppTheme::current().scrimAt(kDialogScrimAlpha))
    , m_card(new QWidget(this))
    , m_title(new QLabel(ShownText::cut(texts.title, ShownText::nameChars), m_card))
    , m_body(new QLabel(ShownText::cut(texts.body, ShownText::noticeChars), m_card))
    , m_cancel(new QPushButton(texts.cancelLabel, m_card))
    , m_confirm(new QPushButton(texts.confirmLabel, m_card)) {
    setObjectName(QStringLiteral("confirmDialog"));
    const ThemeTokens& theme = AppTheme::current();
    const ColorScheme& scheme = theme.scheme;

    m_card->setObjectName(QStringLiteral("confirmDialogCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setFixedWidth(cardWidth);
    m_card->setStyleSheet(QStringLiteral("QWidget#confirmDialogCard { background: %1; border-radius: 20px; }")
                              .arg(cssColor(theme.dialogBackground.isValid() ? theme.dialogBackground
                                                                         : scheme.surfaceContainerHigh)));
    // Plain text keeps markup in a name or message from being interpreted and shows it literally.
    // Wrapping makes the labels' height depend on their width, which placeCard() has to take into
    // account.
    for (QLabel* label : {m_title, m_body}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
    }
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(scheme.onSurface)));
    m_body->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(scheme.onSurfaceVariant)));

    m_cancel->setFlat(true);
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 8px 12px; }")
                                .arg(cssColor(scheme.primary)));
    // Fill and ink are picked as a pair, so the label keeps the colour the scheme intends for that
    // background.
    const QColor fill = texts.destructive ? scheme.error : scheme.primary;
    const QColor ink = texts.destructive ? scheme.onError : scheme.onPrimary;
    m_confirm->setCursor(Qt::PointingHandCursor);
    m_confirm->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 18px;"
                       " padding: 8px 20px; }")
            .arg(cssColor(fill), cssColor(ink)));
    connect(m_cancel, &QPushButton::clicked, this, [this] { finish(0); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { finish(1); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    auto* layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(theme.spacingExtraLarge, theme.spacingExtraLarge, theme.spacingExtraLarge,
                               theme.spacingLarge);
    layout->setSpacing(theme.spacingLarge);
    layout->addWidget(m_title);
    layout->addWidget(m_body);
    layout->addLayout(buttons);
}

QCoro::Task<std::optional<bool>> ConfirmDialog::ask(QWidget* context, ConfirmDialogTexts texts) {
    if (!context || !context->window()) {
        co_return std::nullopt;
    }
    // The wait is bound to the application object, not to `context`, so the widget that asked is
    // not what ends it. A caller that resumes here must check for itself that its own objects
    // still exist.
    PageWait<std::optional<int>> running =
        whilePageLives(QCoreApplication::instance(), run(new ConfirmDialog(context->window(), texts)));
    const std::optional<int> answer = co_await std::move(running);
    // Code 1 gives true and code 0 gives false; no code gives an empty optional. Testing only
    // whether the result has a value would therefore take a cancel for a yes.
    co_return answer ? std::optional<bool>(*answer == 1) : std::nullopt;
}

QRect ConfirmDialog::cardGeometry() const {
    return m_card->geometry();
}

void ConfirmDialog::placeCard() {
    // The height is asked for at the real card width, because the wrapped labels grow taller as
    // they get narrower; the size hint may assume another width. heightForWidth() returns -1 when
    // the layout has no such dependency, and then the size hint is used.
    const int cardHeight = m_card->heightForWidth(cardWidth) > 0 ? m_card->heightForWidth(cardWidth)
                                                                 : m_card->sizeHint().height();
    m_card->setGeometry((width() - cardWidth) / 2, (height() - cardHeight) / 2, cardWidth, cardHeight);
}
