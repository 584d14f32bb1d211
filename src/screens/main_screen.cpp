/*
 * Builds the tab shell around the NavigationShell's pages: a rail beside the page and a bottom bar
 * at its foot, both filled from the same tab table, with the window's width deciding which may
 * show. A click is handed to the router as an address, and the checked button is then set again
 * from the shell's current branch, so the buttons follow the navigation rather than lead it. The
 * first show queues the startup flow and the deep links. Later lifecycle changes go to that same
 * flow as entering the background or resuming.
 */
#include "screens/main_screen.h"

#include "l10n/app_localizations.h"
#include "paths/live_deep_link.h"
#include "settings/settings_service.h"
#include "theme/app_theme.h"
#include "ui_platform/router/navigation_shell.h"
#include "ui_platform/router/router.h"
#include "utils/async/spawn_detached.h"
#include "widgets/svg_icon.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kNavGap = 6; // between rail buttons, and above and below the bottom bar's

const QString kMainScreenTag = QStringLiteral("[MainScreen]");

// Icons of a tab: bar unselected / selected, rail unselected / selected.
struct TabIcons {
    const char* bar;
    const char* barSelected;
    const char* rail;
    const char* railSelected;
};

// Rows are matched to tabs() by position: paintTabIcons() uses one index for both. A tab added,
// removed or moved there needs the same change here.
constexpr TabIcons kIcons[] = {
    {"tab_call", "tab_call_filled", "tab_call", "tab_call_filled"},
    {"tab_message", "tab_message_filled", "tab_chats_filled", "tab_chats"},
    {"tab_live_tv", "tab_live_tv_filled", "tab_live_tv", "tab_live_tv_filled"},
    {"tab_groups", "tab_groups_filled", "tab_groups", "tab_groups_filled"},
    {"tab_explore", "tab_explore_filled", "tab_explore", "tab_explore_filled"},
    {"tab_account", "tab_account_filled", "tab_account", "tab_account_filled"},
};

// The two pixmaps sit under the Off and On states, so a checkable button swaps them by itself when
// its checked state changes. The colours are drawn into the pixmaps, which is why a theme change
// needs new icons.
QIcon tabIcon(const char* normal, const char* selected, const QColor& color, const QColor& selectedColor,
              qreal ratio) {
    const auto path = [](const char* name) {
        return QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name));
    };
    QIcon icon;
    icon.addPixmap(svgIconPixmap(path(normal), 24, color, ratio), QIcon::Normal, QIcon::Off);
    icon.addPixmap(svgIconPixmap(path(selected), 24, selectedColor, ratio), QIcon::Normal, QIcon::On);
    return icon;
}

// Read from the settings at each paint of the rail, so a changed background picture shows with the
// next repaint and nothing has to be kept in step.
bool backgroundPictureSet() {
    return !SettingsService::instance()
                .getValue<QString>(QStringLiteral("backgroundImagePath"), QString())
                .isEmpty();
}

// The rail's strip: the surface colour, see-through over a background picture.
class RailStrip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QColor surface = AppTheme::current().scheme.surface;
        if (backgroundPictureSet()) {
            // At 0.78 about a fifth of what lies behind the rail shows through.
            surface.setAlphaF(0.78f);
        }
        QPainter(this).fillRect(rect(), surface);
    }
};

// Used twice: for the curve of the panel's corners and for how far ContentArea lets the page reach
// under the bar. With two different values the corners would show a gap or the bar would hide part
// of the page.
constexpr int kBottomBarRadius = 16;

// The bottom bar's panel: the surface colour with its two top corners rounded. It is opaque: without a blur
// of what lies behind it, a see-through bar mixes the list's rows into its labels.
class BottomBarPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        const QColor surface = AppTheme::current().scheme.surface;
        QPainterPath path;
        const QRectF r = rect();
        constexpr qreal radius = kBottomBarRadius;
        path.moveTo(r.left(), r.bottom() + 1);
        path.lineTo(r.left(), r.top() + radius);
        // The control point is the corner itself: the curve leaves the left edge 16 below the top
        // and meets the top edge 16 from the left.
        path.quadTo(r.left(), r.top(), r.left() + radius, r.top());
        path.lineTo(r.right() + 1 - radius, r.top());
        path.quadTo(r.right() + 1, r.top(), r.right() + 1, r.top() + radius);
        path.lineTo(r.right() + 1, r.bottom() + 1);
        path.closeSubpath();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, surface);
    }
};

// Where the tab's page shows: the page ends where the bottom bar begins, reaching under its rounded corners
// only, so that nothing of the page is hidden behind the bar.
class ContentArea : public QWidget {
public:
    // Takes both widgets as its children. They overlap by the corner radius and siblings are drawn
    // in stacking order, so the bar is raised above the page.
    ContentArea(QWidget* page, QWidget* bar, QWidget* parent)
        : QWidget(parent)
        , m_page(page)
        , m_bar(bar) {
        page->setParent(this);
        bar->setParent(this);
        bar->raise();
    }

    // In an area 800 high with a bar of 60, the page gets 800 - (60 - 16) = 756 and the bar starts
    // at 740, so they share 16. With the bar hidden the page gets the full 800.
    void relayout() {
        const int barHeight = m_bar->sizeHint().height();
        if (m_page) {
            // isHidden() reports the bar's own flag. isVisible() would also be false while the
            // window itself is not on screen yet, and the page would then be laid out under the
            // bar.
            const int covered = m_bar->isHidden() ? 0 : qMax(0, barHeight - kBottomBarRadius);
            m_page->setGeometry(0, 0, width(), height() - covered);
        }
        m_bar->setGeometry(0, height() - barHeight, width(), barHeight);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        relayout();
    }

private:
    // Turns null when the page is deleted elsewhere; relayout() then places the bar alone.
    QPointer<QWidget> m_page;
    QWidget* m_bar;
};

// The object name is the prefix and the index, such as "railTab0" or "barTab5". The button takes
// no focus, so a click on a tab leaves the keyboard focus where it was.
QToolButton* makeTabButton(QWidget* parent, int index, const QString& prefix) {
    auto* button = new QToolButton(parent);
    button->setObjectName(prefix + QString::number(index));
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(24, 24));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// The position in this list is the tab's identity: it is the button's id, the row in kIcons and
// the number compared with the shell's branch index, so the shell's branches must come in the same
// order. Labels are kept as member functions, not texts, so that retranslate() reads them from the
// current language.
const QList<MainScreen::Tab>& MainScreen::tabs() {
    static const QList<Tab> list{
        {&AppLocalizations::mainTabCalls, QStringLiteral("/calls")},
        {&AppLocalizations::mainTabMessages, QStringLiteral("/chat")},
        {&AppLocalizations::mainTabLive, QStringLiteral("/live")},
        {&AppLocalizations::mainTabCommunity, QStringLiteral("/community")},
        {&AppLocalizations::mainTabSquare, QStringLiteral("/square")},
        {&AppLocalizations::mainTabMe, QStringLiteral("/account")},
    };
    return list;
}

MainScreen::Services MainScreen::defaultServices(const AppContext& context) {
    return StartupResumeFlow::defaultServices(context);
}

MainScreen::MainScreen(Router* router, NavigationShell* shell, Services services, QWidget* parent)
    : QWidget(parent)
    , m_router(router)
    , m_shell(shell)
    , m_flow(new StartupResumeFlow(std::move(services), this, this)) {
    const ThemeTokens& tokens = AppTheme::current();
    setObjectName(QStringLiteral("mainScreen"));

    m_rail = new RailStrip(this);
    m_rail->setObjectName(QStringLiteral("navigationRail"));
    auto* railColumn = new QVBoxLayout(m_rail);
    railColumn->setContentsMargins(tokens.spacingSmall, tokens.spacingMediumLarge, tokens.spacingSmall,
                                   tokens.spacingMediumLarge);
    railColumn->setSpacing(kNavGap);
    auto* railGroup = new QButtonGroup(this);

    // Made without a parent, because ContentArea adopts it further down.
    auto* bar = new BottomBarPanel;
    bar->setObjectName(QStringLiteral("bottomBar"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(tokens.spacingMedium, kNavGap, tokens.spacingMedium, kNavGap);
    auto* barGroup = new QButtonGroup(this);

    for (int i = 0; i < int(tabs().size()); ++i) {
        QToolButton* railButton = makeTabButton(m_rail, i, QStringLiteral("railTab"));
        railButton->setMinimumWidth(72);
        railGroup->addButton(railButton, i);
        railColumn->addWidget(railButton, 0, Qt::AlignHCenter);
        m_railButtons.append(railButton);

        QToolButton* barButton = makeTabButton(bar, i, QStringLiteral("barTab"));
        barGroup->addButton(barButton, i);
        barRow->addWidget(barButton, 1);
        m_barButtons.append(barButton);
    }
    railColumn->addStretch(1);
    // Has to follow the loop, since it walks the button lists filled there.
    paintTabIcons();
    // idClicked reports clicks but not setChecked(), so updateSelection() can set the buttons
    // without starting another navigation.
    connect(railGroup, &QButtonGroup::idClicked, this, &MainScreen::selectDestination);
    connect(barGroup, &QButtonGroup::idClicked, this, &MainScreen::selectDestination);

    m_bottomBar = bar;
    m_content = new ContentArea(shell, bar, this);
    m_content->setObjectName(QStringLiteral("tabContent"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_rail);
    row->addWidget(m_content, 1);

    retranslate();
    if (m_shell) {
        connect(m_shell, &NavigationShell::currentBranchChanged, this, &MainScreen::updateSelection);
    }
    if (m_router) {
        connect(m_router, &Router::locationChanged, this, &MainScreen::updateLayout);
    }
    connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, &MainScreen::onLifecycle);
    connect(m_flow, &StartupResumeFlow::startupFinished, this, &MainScreen::startupFinished);
    connect(m_flow, &StartupResumeFlow::resumeHandled, this, &MainScreen::resumeHandled);
    // Both calls need the buttons, the bar and the content area, so they come last.
    updateSelection();
    updateLayout();
}

// The counterpart of the attach() that showEvent() queues.
MainScreen::~MainScreen() {
    LiveDeepLink::detach();
}

// Only the path counts, so a query does not matter: "/chat/42?x=1" is a conversation, while
// "/chat" with one segment and "/chat/42/info" with three are not.
bool MainScreen::isConversationLocation(const QString& location) {
    const QString path = QUrl(location).path();
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return segments.size() == 2 && segments[0] == u"chat" && segments[1] != u"invite-friend" &&
           segments[1] != u"create-group";
}

// Answers from the rail's own flag, so it is right even before the window is on screen.
bool MainScreen::isRailShown() const {
    return !m_rail->isHidden();
}

bool MainScreen::isBottomBarShown() const {
    return !m_bottomBar->isHidden();
}

// Without a shell the answer is -1, which matches no tab.
int MainScreen::currentIndex() const {
    return m_shell ? m_shell->currentBranchIndex() : -1;
}

// Leaves the buttons alone: their state is set when the router or the shell reports the change.
void MainScreen::selectDestination(int index) {
    if (index < 0 || index >= int(tabs().size()) || !m_router) {
        return;
    }
    m_router->go(tabs()[index].rootAddress);
}

void MainScreen::retranslate() {
    const AppLocalizations& texts = AppLocalizations::current();
    for (int i = 0; i < int(tabs().size()); ++i) {
        // The label is a pointer to a member function, and the parentheses around `texts.*` are
        // needed because the call would otherwise bind first.
        const QString label = (texts.*tabs()[i].label)();
        m_railButtons[i]->setText(label);
        m_barButtons[i]->setText(label);
    }
}

// An exclusive button group refuses to uncheck its checked button, so the old tab is cleared by
// checking the new one. Going from tab 1 to tab 3, setChecked(false) on 1 has no effect, and
// setChecked(true) on 3 then clears it. This also corrects a button that a click has checked
// although the navigation ended elsewhere.
void MainScreen::updateSelection() {
    const int index = currentIndex();
    for (int i = 0; i < int(tabs().size()); ++i) {
        m_railButtons[i]->setChecked(i == index);
        m_barButtons[i]->setChecked(i == index);
    }
}

// Rail and bar never show together: at 600 wide the rail shows, at 599 the bar does, and in a
// conversation at 599 neither.
void MainScreen::updateLayout() {
    const bool wide = width() >= wideLayoutMinWidth;
    m_rail->setVisible(wide);
    const QString location = m_router ? m_router->currentLocation() : QString();
    m_bottomBar->setVisible(!wide && !isConversationLocation(location));
    updateSelection();
    // Hiding or showing the bar does not resize the content area, so its resizeEvent() would not
    // run and the page would keep the old height. The cast is there because ContentArea is known
    // in this .cpp alone.
    static_cast<ContentArea*>(m_content)->relayout();
}

void MainScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateLayout();
}

void MainScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A theme change sets a new application palette and style sheet; the icons are pictures drawn in
    // the old theme's colours.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        paintTabIcons();
    }
}

void MainScreen::paintTabIcons() {
    const ColorScheme& scheme = AppTheme::current().scheme;
    // The two stored colours stand for the icons last drawn. They start out invalid, so the first
    // call draws, and when one theme change brings both a palette and a style event, the second
    // ends here.
    if (scheme.onSurfaceVariant == m_iconColor && scheme.primary == m_selectedIconColor) {
        return;
    }
    m_iconColor = scheme.onSurfaceVariant;
    m_selectedIconColor = scheme.primary;
    const qreal ratio = devicePixelRatioF();
    for (int i = 0; i < int(m_railButtons.size()); ++i) {
        m_railButtons[i]->setIcon(
            tabIcon(kIcons[i].rail, kIcons[i].railSelected, m_iconColor, m_selectedIconColor, ratio));
        m_barButtons[i]->setIcon(
            tabIcon(kIcons[i].bar, kIcons[i].barSelected, m_iconColor, m_selectedIconColor, ratio));
    }
}

void MainScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateLayout();
    if (m_firstFrameSeen) {
        return;
    }
    // Set before the call is queued, so that hiding and showing the page again cannot queue a
    // second startup.
    m_firstFrameSeen = true;
    QPointer<MainScreen> self(this);
    // Queued, so that the show event is finished and control is back in the event loop before the
    // startup work begins.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) {
                return;
            }
            spawnDetached(self, self->m_flow->runStartup(), kMainScreenTag);
            LiveDeepLink::attach();
        },
        Qt::QueuedConnection);
}

// Losing focus or being covered does not count as background. A resumed that follows inactive or
// hidden alone therefore reaches resume() with no enterBackground() before it.
void MainScreen::onLifecycle(AppLifecycle::State state) {
    switch (state) {
    case AppLifecycle::State::inactive:
    case AppLifecycle::State::hidden:
        break;
    case AppLifecycle::State::paused:
    case AppLifecycle::State::detached:
        m_flow->enterBackground();
        break;
    case AppLifecycle::State::resumed:
        m_flow->resume();
        break;
    }
}
