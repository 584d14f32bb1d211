#include "widgets/confirm_dialog.h"

#include "theme/app_theme.h"
#include "utils/async/completer.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int cardWidth = 320;

QString rgba(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

ConfirmDialog::ConfirmDialog(QWidget* window, const ConfirmDialogTexts& texts)
    : QWidget(window)
    , m_card(new QWidget(this))
    , m_title(new QLabel(texts.title, m_card))
    , m_body(new QLabel(texts.body, m_card))
    , m_cancel(new QPushButton(texts.cancelLabel, m_card))
    , m_confirm(new QPushButton(texts.confirmLabel, m_card)) {
    setObjectName(QStringLiteral("confirmDialog"));
    setFocusPolicy(Qt::StrongFocus);
    const ThemeTokens& theme = AppTheme::current();
    const ColorScheme& scheme = theme.scheme;

    m_card->setObjectName(QStringLiteral("confirmDialogCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setFixedWidth(cardWidth);
    m_card->setStyleSheet(QStringLiteral("QWidget#confirmDialogCard { background: %1; border-radius: 20px; }")
                              .arg(rgba(theme.dialogBackground.isValid() ? theme.dialogBackground
                                                                         : scheme.surfaceContainerHigh)));
    for (QLabel* label : {m_title, m_body}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
    }
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(scheme.onSurface)));
    m_body->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(scheme.onSurfaceVariant)));

    m_cancel->setFlat(true);
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 8px 12px; }")
                                .arg(rgba(scheme.primary)));
    const QColor fill = texts.destructive ? scheme.error : scheme.primary;
    const QColor ink = texts.destructive ? scheme.onError : scheme.onPrimary;
    m_confirm->setCursor(Qt::PointingHandCursor);
    m_confirm->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 18px;"
                       " padding: 8px 20px; }")
            .arg(rgba(fill), rgba(ink)));
    connect(m_cancel, &QPushButton::clicked, this, [this] { finish(false); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { finish(true); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    auto* layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);
    layout->addWidget(m_title);
    layout->addWidget(m_body);
    layout->addLayout(buttons);

    window->installEventFilter(this);
    setGeometry(window->rect());
}

QCoro::Task<std::optional<bool>> ConfirmDialog::ask(QWidget* context, ConfirmDialogTexts texts) {
    if (!context || !context->window()) {
        co_return std::nullopt;
    }
    QPointer<ConfirmDialog> dialog = new ConfirmDialog(context->window(), texts);
    Completer<std::optional<bool>> answered;
    connect(dialog, &ConfirmDialog::answered, dialog, [answered](int code) mutable {
        answered.complete(code < 0 ? std::nullopt : std::optional<bool>(code == 1));
    });
    connect(dialog, &QObject::destroyed, [answered]() mutable { answered.complete(std::nullopt); });
    dialog->show();
    dialog->raise();
    dialog->setFocus();
    QCoro::Task<std::optional<bool>> waiting = answered.future();
    const std::optional<bool> answer = co_await std::move(waiting);
    co_return answer;
}

ConfirmDialog* ConfirmDialog::showingOver(const QWidget* window) {
    if (!window) {
        return nullptr;
    }
    const QList<ConfirmDialog*> open = window->findChildren<ConfirmDialog*>(Qt::FindDirectChildrenOnly);
    for (ConfirmDialog* dialog : open) {
        if (!dialog->m_finished) {
            return dialog;
        }
    }
    return nullptr;
}

void ConfirmDialog::finish(std::optional<bool> answer) {
    if (m_finished) {
        return;
    }
    m_finished = true;
    hide();
    Q_EMIT answered(answer ? (*answer ? 1 : 0) : -1);
    deleteLater();
}

bool ConfirmDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void ConfirmDialog::mousePressEvent(QMouseEvent* event) {
    if (!m_card->geometry().contains(event->position().toPoint())) {
        finish(std::nullopt);
    }
    event->accept();
}

void ConfirmDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        finish(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

void ConfirmDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 138));
}

void ConfirmDialog::resizeEvent(QResizeEvent*) {
    const int cardHeight = m_card->heightForWidth(cardWidth) > 0 ? m_card->heightForWidth(cardWidth)
                                                                 : m_card->sizeHint().height();
    m_card->setGeometry((width() - cardWidth) / 2, (height() - cardHeight) / 2, cardWidth, cardHeight);
}
