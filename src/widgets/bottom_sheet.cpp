/*
 * Builds a sheet that rests on the bottom edge of a window and turns the user's choice in it into
 * an awaited optional int. The static show functions create the sheet, pass it to run and wait; a
 * row finds its sheet through of() and ends it with finish(). The panel's own geometry is set by
 * hand in placeCard, while a layout inside the panel places the content.
 */
#include "widgets/bottom_sheet.h"

#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "utils/async/page_wait.h"
#include "widgets/svg_icon.h"

#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kSheetScrimAlpha = 110;

constexpr int maxPanelWidth = 560;

// The live rooms' sheets: a near-black panel at 94 % over the video.
const QColor kLiveSheetPanel = QColor::fromRgba(0xF0181824);
constexpr int kSheetRadius = 20;
constexpr int kLiveSheetRadius = 16;
// A sheet as tall as its content never covers more of the window than this.
constexpr double kContentHeightShare = 0.9;

QColor sheetScrim(const std::optional<LiveSheetStyle>& live) {
    // Only a live style that switches dimming off gives a clear scrim; without a style the theme's
    // scrim is used.
    if (live && !live->dimScrim) {
        return Qt::transparent;
    }
    return AppTheme::current().scrimAt(kSheetScrimAlpha);
}

} // namespace

BottomSheet::BottomSheet(QWidget* window, QWidget* content, std::optional<LiveSheetStyle> live)
    : WindowOverlay(window, sheetScrim(live))
    , m_panel(new QWidget(this))
    , m_content(content)
    , m_live(live) {
    setObjectName(QStringLiteral("bottomSheet"));
    const ThemeTokens& theme = AppTheme::current();
    // A theme without a valid sheet colour falls back to a surface of its scheme; a live sheet
    // replaces either one below.
    QColor background = theme.bottomSheetBackground.isValid() ? theme.bottomSheetBackground
                                                              : theme.scheme.surfaceContainerLow;
    if (m_live) {
        background = m_live->panelColor.isValid() ? m_live->panelColor : livePanelColor();
    }
    const int radius = m_live ? kLiveSheetRadius : kSheetRadius;
    m_panel->setObjectName(QStringLiteral("bottomSheetPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background and the round top corners on the panel; a bare rule
    // would cascade into the content's widgets.
    m_panel->setStyleSheet(
        QStringLiteral("QWidget#bottomSheetPanel { background: %1; border-top-left-radius: %2px;"
                       " border-top-right-radius: %2px; }")
            .arg(cssColor(background))
            .arg(radius));
    auto* layout = new QVBoxLayout(m_panel);
    if (m_live) {
        // A live sheet's content lays out its own padding.
        layout->setContentsMargins(0, 0, 0, 0);
        if (m_live->heightShare <= 0) {
            // As tall as the content: follow it when it grows or shrinks (a panel opening inside it).
            m_panel->installEventFilter(this);
        }
    } else {
        layout->setContentsMargins(0, theme.spacingMediumLarge, 0, theme.spacingMediumLarge);
    }
    // Parenting the content to the panel hands it to the sheet: it is deleted along with it.
    content->setParent(m_panel);
    layout->addWidget(content);
}

QColor BottomSheet::livePanelColor() {
    return kLiveSheetPanel;
}

QCoro::Task<std::optional<int>> BottomSheet::showContent(QWidget* context, QWidget* content) {
    if (!context || !context->window()) {
        // No sheet will take the content over on this path, so it is freed here; the caller must
        // not use it after the call.
        delete content;
        co_return std::nullopt;
    }
    PageWait<std::optional<int>> running =
        whilePageLives(context, run(new BottomSheet(context->window(), content)));
    const std::optional<int> answer = co_await std::move(running);
    co_return answer;
}

QCoro::Task<std::optional<int>> BottomSheet::showActions(QWidget* context, QList<BottomSheetAction> actions) {
    // Tested before the rows are built, so there is nothing to free on this way out.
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
        // The sheet does not exist yet when the row is wired, so it is looked up at the click. The
        // row's index is the answer: the third row finishes with 2.
        connect(row, &QPushButton::clicked, list, [list, i] {
            if (BottomSheet* sheet = BottomSheet::of(list)) {
                sheet->finish(i);
            }
        });
        layout->addWidget(row);
    }
    PageWait<std::optional<int>> running =
        whilePageLives(context, run(new BottomSheet(context->window(), list)));
    const std::optional<int> answer = co_await std::move(running);
    co_return answer;
}

QCoro::Task<std::optional<int>> BottomSheet::showLive(QWidget* context, QWidget* content,
                                                      LiveSheetStyle style) {
    if (!context || !context->window()) {
        delete content;
        co_return std::nullopt;
    }
    PageWait<std::optional<int>> running =
        whilePageLives(context, run(new BottomSheet(context->window(), content, style)));
    // The overlay took the focus to catch Escape; a field of the content may want it at once.
    if (content->focusProxy()) {
        // This belongs between starting the sheet and waiting for it: after the co_await the
        // answer is already there and the field would have lacked the focus all along.
        content->setFocus(Qt::OtherFocusReason);
    }
    const std::optional<int> answer = co_await std::move(running);
    co_return answer;
}

BottomSheet* BottomSheet::of(const QWidget* content) {
    // The walk starts at the parent, so a sheet passed in does not find itself. From the list of
    // showActions it goes to the panel and then to the sheet; a null content gives null.
    for (QWidget* w = content ? content->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* sheet = qobject_cast<BottomSheet*>(w)) {
            return sheet;
        }
    }
    return nullptr;
}

QList<QPushButton*> BottomSheet::actionButtons() const {
    QList<QPushButton*> buttons;
    // The object name set in showActions picks out the rows; content without buttons of that name
    // gives an empty list.
    for (QPushButton* b : m_content->findChildren<QPushButton*>(QStringLiteral("bottomSheetAction"))) {
        buttons.append(b);
    }
    return buttons;
}

QRect BottomSheet::cardGeometry() const {
    return m_panel->geometry();
}

void BottomSheet::placeCard() {
    if (m_live) {
        const int w = qMin(width(), liveMaxWidth);
        // A share of 0.5 in a window 801 high gives 400.5, rounded to 401, and a share above 1 is
        // held at the full height. With share 0, content that wants 900 in a window 800 high gets
        // 720.
        const int h = m_live->heightShare > 0
                          ? int(std::lround(height() * qMin(m_live->heightShare, 1.0)))
                          : qMin(m_panel->sizeHint().height(), int(height() * kContentHeightShare));
        // Centred sideways and flush with the bottom: a window 1000 wide leaves (1000 - 640) / 2 =
        // 180 on either side.
        m_panel->setGeometry((width() - w) / 2, height() - h, w, h);
        return;
    }
    const int w = qMin(width(), maxPanelWidth);
    // Integer arithmetic rounds down: a window 755 high allows at most 679.
    const int h = qMin(m_panel->sizeHint().height(), height() * 9 / 10);
    m_panel->setGeometry((width() - w) / 2, height() - h, w, h);
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event) {
    // The filter is installed only on a live sheet as tall as its content. It reads the new size
    // hint and lets the event pass on.
    if (watched == m_panel && event->type() == QEvent::LayoutRequest) {
        placeCard();
    }
    return WindowOverlay::eventFilter(watched, event);
}
