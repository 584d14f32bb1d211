#include "widgets/bottom_sheet.h"

#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "widgets/svg_icon.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kSheetScrimAlpha = 110;

constexpr int maxPanelWidth = 560;

} // namespace

BottomSheet::BottomSheet(QWidget* window, QWidget* content)
    : WindowOverlay(window, AppTheme::current().scrimAt(kSheetScrimAlpha))
    , m_panel(new QWidget(this))
    , m_content(content) {
    setObjectName(QStringLiteral("bottomSheet"));
    const ThemeTokens& theme = AppTheme::current();
    const QColor background = theme.bottomSheetBackground.isValid() ? theme.bottomSheetBackground
                                                                    : theme.scheme.surfaceContainerLow;
    m_panel->setObjectName(QStringLiteral("bottomSheetPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(
        QStringLiteral("QWidget#bottomSheetPanel { background: %1; border-top-left-radius: 20px;"
                       " border-top-right-radius: 20px; }")
            .arg(cssColor(background)));
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, theme.spacingMediumLarge, 0, theme.spacingMediumLarge);
    content->setParent(m_panel);
    layout->addWidget(content);
}

QCoro::Task<std::optional<int>> BottomSheet::showContent(QWidget* context, QWidget* content) {
    if (!context || !context->window()) {
        delete content;
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<int>> running = run(new BottomSheet(context->window(), content));
    const std::optional<int> answer = co_await std::move(running);
    co_return answer;
}

QCoro::Task<std::optional<int>> BottomSheet::showActions(QWidget* context, QList<BottomSheetAction> actions) {
    if (!context || !context->window()) {
        co_return std::nullopt;
    }
    const ThemeTokens& theme = AppTheme::current();
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < actions.size(); ++i) {
        const BottomSheetAction& action = actions[i];
        const QColor color = action.color.isValid() ? action.color : theme.scheme.onSurface;
        auto* row = new QPushButton(action.label, list);
        row->setObjectName(QStringLiteral("bottomSheetAction"));
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        row->setMinimumHeight(52);
        if (!action.iconPath.isEmpty()) {
            row->setIcon(QIcon(svgIconPixmap(action.iconPath, 22, color, list->devicePixelRatioF())));
            row->setIconSize(QSize(22, 22));
        }
        row->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left;"
                                          " padding: 0 24px; font-size: 15px; }"
                                          " QPushButton:hover { background: %2; }")
                               .arg(cssColor(color), cssColor(theme.scheme.surfaceContainerHighest)));
        connect(row, &QPushButton::clicked, list, [list, i] {
            if (BottomSheet* sheet = BottomSheet::of(list)) {
                sheet->finish(i);
            }
        });
        layout->addWidget(row);
    }
    QCoro::Task<std::optional<int>> running = run(new BottomSheet(context->window(), list));
    const std::optional<int> answer = co_await std::move(running);
    co_return answer;
}

BottomSheet* BottomSheet::of(const QWidget* content) {
    for (QWidget* w = content ? content->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* sheet = qobject_cast<BottomSheet*>(w)) {
            return sheet;
        }
    }
    return nullptr;
}

QList<QPushButton*> BottomSheet::actionButtons() const {
    QList<QPushButton*> buttons;
    for (QPushButton* b : m_content->findChildren<QPushButton*>(QStringLiteral("bottomSheetAction"))) {
        buttons.append(b);
    }
    return buttons;
}

QRect BottomSheet::cardGeometry() const {
    return m_panel->geometry();
}

void BottomSheet::placeCard() {
    const int w = qMin(width(), maxPanelWidth);
    const int h = qMin(m_panel->sizeHint().height(), height() * 9 / 10);
    m_panel->setGeometry((width() - w) / 2, height() - h, w, h);
}
