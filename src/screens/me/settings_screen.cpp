/*
 * Builds the settings page as Qt widgets from the settingsCategories() table and keeps its
 * controls in step with SettingsService. The widget's width picks the shape: category list and
 * content side by side, or one of the two at a time. A change of category or of shape goes through
 * rebuild(), which drops the whole page and builds a new one. The row builders create controls
 * without values and append a closure to m_refreshers; refresh() runs those closures to copy
 * stored values into the controls. User input goes the other way, through a detached setValue()
 * task, and the service's changed signal then leads back to refresh().
 */
#include "screens/me/settings_screen.h"

#include "l10n/account_texts.h"
#include "paths/app_routes.h"
#include "services/font_loader_service.h"
#include "settings/settings_service.h"
#include "theme/app_theme.h"
#include "theme/theme_tokens.h"
#include "ui_platform/router/router.h"
#include "ui_platform/window_control.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "widgets/account/account_list_row.h"
#include "widgets/account/account_page_bar.h"
#include "widgets/progress_ring.h"
#include "widgets/themed_icon.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr int kCategoryGap = 2;
constexpr int kListBottomInset = 40;     // the last row scrolls clear of the window's edge
constexpr double kPageSlideShare = 0.05; // a new page slides in from this share of its width

const QString kSettingsScreenTag = QStringLiteral("SettingsScreen");
const QString kFontFamily = QStringLiteral("fontFamily");
const QString kCustomFontName = QStringLiteral("customFontName");
// A font most desktops have, shown as the example of the custom-font field.
const QString kExampleFont = QStringLiteral("Noto Sans CJK SC");

SettingsService& settings() {
    return SettingsService::instance();
}

// An icon name without a matching resource falls back to the general settings icon, so a new table
// entry still gets a picture.
QString iconPath(const QString& name) {
    const QString path = QStringLiteral(":/icons/%1.svg").arg(name);
    return QFile::exists(path) ? path : QStringLiteral(":/icons/settings.svg");
}

QWidget* iconLabel(const QString& name, int size = 22) {
    auto* icon = new ThemedIcon(iconPath(name), size, &ColorScheme::onSurface);
    icon->setObjectName(QStringLiteral("settingIcon"));
    return icon;
}

// The style is bound to the object name "settingsCard". Code that renames the frame loses this
// background and has to set a style sheet of its own, as buildRadioCard() and the custom-font card
// do.
QFrame* card() {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("settingsCard"));
    frame->setStyleSheet(QStringLiteral("#settingsCard { background: palette(base); border-radius: 8px; }"));
    return frame;
}

QFrame* thinDivider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return line;
}

// Icon, title and description beside each other, with room at the right for a control.
QHBoxLayout* headerLine(const SettingItem& row, QWidget* trailing = nullptr) {
    const ThemeTokens& tokens = AppTheme::current();
    auto* line = new QHBoxLayout;
    line->setSpacing(tokens.spacingMediumLarge);
    line->addWidget(iconLabel(row.icon), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kTitleSubtitleGap);
    auto* title = new QLabel(SettingsScreen::settingTitle(row.titleKey));
    title->setObjectName(QStringLiteral("settingTitle"));
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    texts->addWidget(title);
    if (!row.descriptionKey.isEmpty()) {
        auto* desc = new QLabel(SettingsScreen::settingTitle(row.descriptionKey));
        desc->setWordWrap(true);
        QFont small = desc->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        desc->setFont(small);
        desc->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
        texts->addWidget(desc);
    }
    // The stretch of 1 gives the texts all spare width, which pushes `trailing` to the right edge.
    line->addLayout(texts, 1);
    if (trailing) {
        line->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    return line;
}

// Whole steps of 0.05 from `minimum` up to 1.0.
struct SliderScale {
    double minimum;
    int steps;
};

SliderScale scaleFor(const QString& key) {
    return key == u"windowOpacity" ? SliderScale{0.1, 18} : SliderScale{0.0, 20};
}

} // namespace

// No page is built here; the first resizeEvent() does that, once the width is known. The changed
// signal is connected to refresh(), so values that arrive or change later still reach the
// controls.
SettingsScreen::SettingsScreen(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SettingsScreen"));
    setFocusPolicy(Qt::StrongFocus);
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    QCoro::Task<> initialising = settings().init();
    spawnDetached(this, std::move(initialising), kSettingsScreenTag);
    m_customFontName = settings().getValue<QString>(kCustomFontName, QString());
    connect(&settings(), &SettingsService::changed, this, &SettingsScreen::refresh);
    spawnDetached(this, loadFontList(), kSettingsScreenTag);
}

SettingsScreen::~SettingsScreen() = default;

QString SettingsScreen::settingTitle(const QString& key) {
    return AccountTexts::settingText(key);
}

// Rounds before converting, because the product can fall just short of a whole number: 0.29 * 100
// is 28.999999999999996 in a double, which a plain cast would show as 28%.
QString SettingsScreen::percentText(double value) {
    return QString::number(static_cast<qint64>(std::round(value * 100))) + u'%';
}

// The first resize builds the page. After that a rebuild happens only when the width crosses
// wideMinWidth, since rebuilding on every resize step would keep discarding the scroll position
// and keyboard focus.
void SettingsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool wide = width() >= wideMinWidth;
    if (!m_built || wide != m_wide) {
        m_wide = wide;
        rebuild();
    }
}

// Escape and the platform's back key first step back inside the screen and leave it only when
// there is no such step. Returning without the base call leaves the event accepted, so parent
// widgets don't act on it as well.
void SettingsScreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        if (!handleBack()) {
            leave();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsScreen::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::BackButton) {
        if (!handleBack()) {
            leave();
        }
        return;
    }
    QWidget::mousePressEvent(event);
}

// Returns true when the step back was used up here, which happens only in the narrow shape with a
// category open. In the wide shape the list is already beside the content, so the caller is told
// to leave.
bool SettingsScreen::handleBack() {
    if (!m_wide && m_selected) {
        selectCategory(std::nullopt);
        return true;
    }
    return false;
}

// The signal goes out before the router is asked to pop. With no router, or nothing on its stack
// to return to, the signal is the sole effect, and whoever hosts the screen has to react to it.
void SettingsScreen::leave() {
    Q_EMIT leaveRequested();
    if (Router* router = AppRoutes::router(); router && router->canPop()) {
        router->pop();
    }
}

// Rebuilds even when the category stays the same. In the wide shape a click also toggles the
// checkable row, so clicking the selected one unchecks it, and the rebuild marks it again from
// m_selected.
void SettingsScreen::selectCategory(std::optional<SettingCategory> category) {
    m_selected = category;
    rebuild();
}

bool SettingsScreen::isTransitioning() const {
    return m_transition && m_transition->state() == QAbstractAnimation::Running;
}

QWidget* SettingsScreen::contentPane() const {
    return m_content;
}

QWidget* SettingsScreen::contentTopBar() const {
    return m_contentTopBar;
}

// Looks the widget up by the "setting:" object name that the row builders assign, and gives null
// when nothing has that name. For a radio row the result is the card: its QButtonGroup has the
// same name but is not a QWidget.
QWidget* SettingsScreen::control(const QString& key) const {
    return findChild<QWidget*>(QStringLiteral("setting:") + key);
}

// Replaces the page using m_wide and m_selected, so both must be set before the call. Control
// state that was neither stored nor kept in a member is lost.
void SettingsScreen::rebuild() {
    m_built = true;
    if (m_transition) {
        m_transition->stop();
    }
    // Deletion is deferred because this often runs inside a click handler of a row or bar on that
    // very page; deleting it at once would destroy the sender during its own signal. Hiding it
    // takes it out of the layout until then.
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    // The closures hold raw pointers to controls of the old page, so they have to go together with
    // it. A later refresh() would otherwise write to deleted widgets.
    m_refreshers.clear();
    m_content = nullptr;
    m_contentTopBar = nullptr;
    m_page = new QWidget(this);
    auto* page = new QVBoxLayout(m_page);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    const auto titleBar = [this](const QString& title, bool) {
        return new AccountPageBar(title, [this] {
            if (!handleBack()) {
                leave();
            }
        });
    };

    if (m_wide) {
        page->addWidget(titleBar(AccountTexts::settingsTitle(), true));
        auto* panes = new QHBoxLayout;
        panes->setSpacing(0);
        QWidget* list = buildCategoryList(true);
        list->setFixedWidth(240);
        panes->addWidget(list);
        auto* divider = new QFrame;
        divider->setFixedWidth(1);
        divider->setStyleSheet(QStringLiteral("background: palette(mid);"));
        panes->addWidget(divider);
        if (m_selected) {
            m_content = buildContent(*m_selected, false);
        } else {
            m_content = new QLabel(AccountTexts::noSettings());
            static_cast<QLabel*>(m_content)->setAlignment(Qt::AlignCenter);
            m_content->setObjectName(QStringLiteral("settingsEmpty"));
        }
        // The content sits in a holder of its own because startTransition() animates the holder's
        // left margin and opacity. The list and the title bar stay still this way.
        auto* holder = new QWidget;
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        holderLayout->addWidget(m_content);
        panes->addWidget(holder, 1);
        page->addLayout(panes, 1);
        m_root->addWidget(m_page);
        startTransition(holder);
        if (!m_selected) {
            // Opens on the first category right after this frame, unless the user chose meanwhile.
            QTimer::singleShot(0, this, [this] {
                // The conditions are checked again because the window may have become narrow or
                // been hidden since the timer was set. In the narrow shape an unset category means
                // the list, which must not be skipped.
                if (!m_selected && m_wide && isVisible()) {
                    selectCategory(SettingCategory::appearance);
                }
            });
        }
    } else if (!m_selected) {
        page->addWidget(titleBar(AccountTexts::settingsTitle(), true));
        page->addWidget(buildCategoryList(false), 1);
        m_root->addWidget(m_page);
    } else {
        // The content page carries its own bar only when the whole window is narrow; beside the main
        // screen's rail in a wide window the frame around it has one.
        const bool ownBar = !window() || window()->width() < wideMinWidth;
        m_content = buildContent(*m_selected, ownBar);
        page->addWidget(m_content, 1);
        m_root->addWidget(m_page);
    }
    // Laid out at once, so the new page takes input before the next pass of the event loop.
    m_page->show();
    m_root->activate();
    // The controls have just been created without stored values; this fills them in. It has to
    // come after the builders have appended their closures.
    refresh();
}

// In the wide shape the rows act as tabs, checkable with the current one marked. In the narrow
// shape they lead to another page, so they show a chevron instead and carry no mark.
QWidget* SettingsScreen::buildCategoryList(bool wide) {
    const ThemeTokens& tokens = AppTheme::current();
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("settingsCategories"));
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(tokens.spacingMedium, tokens.spacingMedium, tokens.spacingMedium,
                               tokens.spacingMedium);
    layout->setSpacing(kCategoryGap);
    for (const SettingCategoryData& data : settingsCategories()) {
        auto* row = new AccountListRow(iconPath(data.icon), categoryTitle(data.titleKey));
        row->setObjectName(QStringLiteral("category:") + data.titleKey);
        row->setChevronVisible(!wide);
        row->setCheckable(wide);
        row->setChecked(wide && m_selected == data.category);
        // A copy of the enum value for the click handler, which runs long after the loop's
        // reference has gone out of scope.
        const SettingCategory category = data.category;
        connect(row, &QAbstractButton::clicked, this, [this, category] { selectCategory(category); });
        layout->addWidget(row);
    }
    layout->addStretch(1);
    return list;
}

// The category must have an entry in settingsCategories(), because `data` is used below without a
// null test. The pointer also outlives the loop, so the table has to stay in place after the call
// that returned it.
QWidget* SettingsScreen::buildContent(SettingCategory category, bool withTopBar) {
    const ThemeTokens& tokens = AppTheme::current();
    const SettingCategoryData* data = nullptr;
    for (const SettingCategoryData& d : settingsCategories()) {
        if (d.category == category) {
            data = &d;
        }
    }
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (withTopBar) {
        // This bar goes straight back to the list instead of through handleBack(), as it is
        // created only for a narrow page with a category open.
        auto* bar =
            new AccountPageBar(categoryTitle(data->titleKey), [this] { selectCategory(std::nullopt); });
        layout->addWidget(bar);
        m_contentTopBar = bar;
    }
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(tokens.spacingLarge, tokens.spacingLarge, tokens.spacingLarge,
                                   kListBottomInset);
    rowsLayout->setSpacing(tokens.spacingMedium);
    for (const SettingItem& item : data->items) {
        // A null result means the row has no widget on this page; it is skipped and leaves no gap.
        if (QWidget* w = buildSettingItem(item)) {
            rowsLayout->addWidget(w);
        }
    }
    // Takes up the leftover height, so a short category keeps its rows at the top and does not
    // spread them out.
    rowsLayout->addStretch(1);
    scroll->setWidget(rows);
    layout->addWidget(scroll, 1);
    return content;
}

// Picks the builder by type, then by key where a row needs its own form. The order of the dropdown
// tests matters: language and theme are settled before the children test, so they get a combo box
// whatever children they have. A dropdown with children and no options becomes a group of
// switches. A customWidget row with a key other than backgroundImage gives null.
QWidget* SettingsScreen::buildSettingItem(const SettingItem& row) {
    switch (row.type) {
    case SettingType::switchSetting: {
        QFrame* frame = card();
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(buildSwitchRow(row));
        return frame;
    }
    case SettingType::dropdown:
        if (row.key == kFontFamily) {
            return buildFontDropdownSetting(row);
        }
        if (row.key == u"language" || row.key == u"theme") {
            return buildCustomDropdownSetting(row);
        }
        if (!row.children.isEmpty() && row.options.isEmpty()) {
            return buildGroupCard(row);
        }
        return buildCustomDropdownSetting(row);
    case SettingType::radio:
        return buildRadioCard(row);
    case SettingType::slider:
        return buildSliderCard(row);
    case SettingType::customWidget:
        if (row.key == u"backgroundImage") {
            return buildBackgroundImageSetting(row);
        }
        return nullptr;
    }
    return nullptr;
}

// Returns the row without a card, so that it can stand alone in one or be stacked with others in a
// group card.
QWidget* SettingsScreen::buildSwitchRow(const SettingItem& row) {
    const ThemeTokens& tokens = AppTheme::current();
    auto* holder = new QWidget;
    auto* toggle = new QCheckBox;
    toggle->setObjectName(QStringLiteral("setting:") + row.key);
    auto* line = headerLine(row, toggle);
    line->setContentsMargins(tokens.spacingLarge, tokens.spacingMediumLarge, tokens.spacingLarge,
                             tokens.spacingMediumLarge);
    holder->setLayout(line);
    // The key and default are copied because the closures below run long after this call, when the
    // `row` reference may no longer be valid.
    const QString key = row.key;
    const bool fallback = row.defaultValue.toBool();
    connect(toggle, &QCheckBox::toggled, this,
            [this, key](bool on) { spawnDetached(this, settings().setValue(key, on), kSettingsScreenTag); });
    m_refreshers.append([toggle, key, fallback] {
        // Without the blocker, setChecked() would emit toggled, and a value just read from the
        // store would be written straight back to it.
        const QSignalBlocker block(toggle);
        toggle->setChecked(settings().getValue<bool>(key, fallback));
    });
    return holder;
}

// The header has no control of its own. Each child is built as a switch without a look at its
// type, so the children should hold boolean settings.
QWidget* SettingsScreen::buildGroupCard(const SettingItem& row) {
    const ThemeTokens& tokens = AppTheme::current();
    QFrame* frame = card();
    frame->setProperty("settingKey", row.key);
    frame->setObjectName(QStringLiteral("setting:") + row.key);
    frame->setStyleSheet(QStringLiteral("#%1 { background: palette(base); border-radius: 8px; }")
                             .arg(frame->objectName().replace(u':', u'_')));
    frame->setObjectName(QStringLiteral("setting:") + row.key);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = headerLine(row);
    header->setContentsMargins(tokens.spacingLarge, tokens.spacingMediumLarge, tokens.spacingLarge,
                               tokens.spacingMediumLarge);
    layout->addLayout(header);
    layout->addWidget(thinDivider());
    for (const SettingItem& child : row.children) {
        layout->addWidget(buildSwitchRow(child));
    }
    return frame;
}

QWidget* SettingsScreen::buildRadioCard(const SettingItem& row) {
    const ThemeTokens& tokens = AppTheme::current();
    QFrame* frame = card();
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, tokens.spacingMedium);
    auto* header = headerLine(row);
    header->setContentsMargins(tokens.spacingLarge, tokens.spacingMediumLarge, tokens.spacingLarge,
                               tokens.spacingMediumLarge);
    layout->addLayout(header);
    layout->addWidget(thinDivider());
    // The frame owns the group, so both go when the page is deleted. A QButtonGroup is exclusive
    // by default, which is what unchecks the previous button.
    auto* group = new QButtonGroup(frame);
    group->setObjectName(QStringLiteral("setting:") + row.key);
    QList<QRadioButton*> buttons;
    for (const SettingOption& option : row.options) {
        auto* button = new QRadioButton(settingTitle(option.labelKey));
        // The stored value travels on the button itself, so the click handler and the refresher
        // need no index into row.options.
        button->setProperty("optionValue", option.value);
        group->addButton(button);
        buttons.append(button);
        auto* line = new QHBoxLayout;
        line->setContentsMargins(tokens.spacingExtraLarge, tokens.spacingSmall, tokens.spacingLarge,
                                 tokens.spacingSmall);
        line->addWidget(button);
        layout->addLayout(line);
    }
    // QButtonGroup is no widget: the first button stands for the row.
    if (!buttons.isEmpty()) {
        buttons.first()->parentWidget();
    }
    frame->setProperty("radioKey", row.key);
    // The new name no longer matches the "#settingsCard" rule, so the style below selects by the
    // radioKey property instead. The property is set first because the style sheet is matched
    // against it.
    frame->setObjectName(QStringLiteral("setting:") + row.key);
    frame->setStyleSheet(
        QStringLiteral("QFrame[radioKey] { background: palette(base); border-radius: 8px; }"));
    const QString key = row.key;
    const QString fallback = row.defaultValue.toString();
    // buttonClicked reports clicks and not setChecked(), so refreshing the buttons does not come
    // back here as a write.
    connect(group, &QButtonGroup::buttonClicked, this, [this, key](QAbstractButton* button) {
        spawnDetached(this, settings().setValue(key, button->property("optionValue").toString()), kSettingsScreenTag);
    });
    m_refreshers.append([buttons, key, fallback] {
        const QString stored = settings().getValue<QString>(key, fallback);
        for (QRadioButton* b : buttons) {
            const QSignalBlocker block(b);
            // An exclusive group ignores unchecking its checked button, so the old choice is
            // cleared when the matching button is checked. If no option equals the stored value,
            // the previous mark stays, and a new page shows none.
            b->setChecked(b->property("optionValue").toString() == stored);
        }
    });
    return frame;
}

// QSlider counts whole steps, so a position stands for minimum + step * 0.05. For windowOpacity,
// step 9 means 0.1 + 0.45 = 0.55, and the refresher turns 0.55 back into step 9.
QWidget* SettingsScreen::buildSliderCard(const SettingItem& row) {
    const ThemeTokens& tokens = AppTheme::current();
    QFrame* frame = card();
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, tokens.spacingMedium);
    auto* value = new QLabel;
    value->setObjectName(QStringLiteral("sliderValue:") + row.key);
    auto* header = headerLine(row, value);
    header->setContentsMargins(tokens.spacingLarge, tokens.spacingMediumLarge, tokens.spacingLarge,
                               tokens.spacingSmall);
    layout->addLayout(header);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("setting:") + row.key);
    const SliderScale scale = scaleFor(row.key);
    slider->setRange(0, scale.steps);
    slider->setPageStep(1);
    slider->setProperty("minimumValue", scale.minimum);
    auto* sliderLine = new QHBoxLayout;
    sliderLine->setContentsMargins(tokens.spacingLarge, 0, tokens.spacingLarge, 0);
    sliderLine->addWidget(slider);
    layout->addLayout(sliderLine);
    const QString key = row.key;
    const double fallback = row.defaultValue.toDouble();
    // The label is not touched here. It follows once the value is stored and the changed signal
    // runs the refresher, so it shows what the store holds.
    connect(slider, &QSlider::valueChanged, this, [this, key, scale](int step) {
        spawnDetached(this, changeSlider(key, scale.minimum + step * 0.05), kSettingsScreenTag);
    });
    m_refreshers.append([slider, value, key, fallback, scale] {
        // Out-of-range values are clamped for display and not written back: an opacity of 0.03
        // shows as 10% at step 0. A value between steps keeps its own text, so 0.37 reads 37%
        // while the slider rests at step 5, which is 0.35.
        const double stored = std::clamp(settings().getValue<double>(key, fallback), scale.minimum, 1.0);
        const QString text = percentText(stored);
        value->setText(text);
        slider->setToolTip(text);
        const QSignalBlocker block(slider);
        // Rounding is needed because the division can end just below a whole number: 0.15 / 0.05
        // gives 2.9999999999999996, which a cast would cut to step 2.
        slider->setValue(int(std::lround((stored - scale.minimum) / 0.05)));
    });
    return frame;
}

// The key is taken by value because the coroutine outlives the call that started it. The opacity
// is applied after the value has been stored; other keys are only stored.
QCoro::Task<> SettingsScreen::changeSlider(QString key, double value) {
    QPointer self(this);
    PageWait<> storing = whilePageLives(this, settings().setValue(key, value));
    co_await std::move(storing);
    // The screen may have been destroyed during the wait, so `this` must not be used before this
    // test.
    if (!self || key != u"windowOpacity") {
        co_return;
    }
    WindowControl::of(this)->setOpacity(value);
}

QWidget* SettingsScreen::buildCustomDropdownSetting(const SettingItem& row) {
    const ThemeTokens& tokens = AppTheme::current();
    QFrame* frame = card();
    auto* combo = new QComboBox;
    combo->setObjectName(QStringLiteral("setting:") + row.key);
    combo->setFixedWidth(140);
    for (const SettingOption& option : row.options) {
        combo->addItem(settingTitle(option.labelKey), option.value);
    }
    auto* line = headerLine(row, combo);
    line->setContentsMargins(tokens.spacingLarge, tokens.spacingMediumLarge, tokens.spacingLarge,
                             tokens.spacingMediumLarge);
    frame->setLayout(line);
    const QString key = row.key;
    const QList<SettingOption> options = row.options;
    const QString fallback = row.defaultValue.toString();
    // activated fires for the user's choice and not for setCurrentIndex(). An index outside the
    // options falls back to the first one, or to an empty string when there are none.
    connect(combo, &QComboBox::activated, this, [this, combo, key, options](int index) {
        const QString value = index >= 0 && index < options.size() ? options.at(index).value
                              : options.isEmpty()                  ? QString()
                                                                   : options.first().value;
        Q_UNUSED(combo);
        spawnDetached(this, settings().setValue(key, value), kSettingsScreenTag);
    });
    // Looks for the stored value first, then for the default, and ends at entry 0. With options a,
    // b, c and default b, a stored x leaves index at -1 after the first loop and the second sets
    // it to 1. The fallback is only shown; the store keeps x.
    m_refreshers.append([combo, key, options, fallback] {
        const QString stored = settings().getValue<QString>(key, fallback);
        int index = -1;
        for (int i = 0; i < options.size() && index < 0; ++i) {
            if (options.at(i).value == stored) {
                index = i;
            }
        }
        for (int i = 0; i < options.size() && index < 0; ++i) {
            if (options.at(i).value == fallback) {
                index = i;
            }
        }
        const QSignalBlocker block(combo);
        combo->setCurrentIndex(qMax(index, 0));
    });
    return frame;
}

// Until m_fonts is filled, a progress ring stands in for the combo box. loadFontList() rebuilds
// the page when the list arrives, and this method then takes the other branch.
QWidget* SettingsScreen::buildFontDropdownSetting(const SettingItem& row) {
    const ThemeTokens& tokens = AppTheme::current();
    auto* holder = new QWidget;
    auto* outer = new QVBoxLayout(holder);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(tokens.spacingMedium);
    QFrame* frame = card();
    auto* slot = new QWidget;
    auto* slotLayout = new QHBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    if (!m_fonts) {
        auto* waiting = new QWidget;
        waiting->setObjectName(QStringLiteral("fontLoading"));
        waiting->setFixedSize(140, 40);
        auto* centre = new QHBoxLayout(waiting);
        centre->addWidget(new ProgressRing(20, 2), 0, Qt::AlignCenter);
        slotLayout->addWidget(waiting);
    } else {
        auto* combo = new QComboBox;
        combo->setObjectName(QStringLiteral("setting:") + row.key);
        combo->setFixedWidth(200);
        for (const QString& entry : *m_fonts) {
            QString label = entry;
            if (entry == FontLoaderService::systemDefault) {
                label = AccountTexts::fontSystemDefault();
            } else if (entry == FontLoaderService::harmonySans) {
                label = AccountTexts::fontHarmonyDefault();
            } else if (entry == FontLoaderService::customEntry) {
                label = AccountTexts::fontCustom();
            }
            combo->addItem(label, entry);
            // Draws the entry in its own typeface. The system default and the custom entry are
            // markers and not font families, so they keep the normal font.
            if (entry != FontLoaderService::systemDefault && entry != FontLoaderService::customEntry) {
                combo->setItemData(combo->count() - 1, QFont(entry), Qt::FontRole);
            }
        }
        connect(combo, &QComboBox::activated, this, [this, combo](int index) {
            spawnDetached(this, chooseFont(combo->itemData(index).toString()), kSettingsScreenTag);
        });
        slotLayout->addWidget(combo);
        // Unlike the other refreshers this one may write. Outdated names and fonts that are not in
        // the list are replaced in the store, which can trigger another refresh. That settles only
        // if the list contains systemDefault, the value written last.
        m_refreshers.append([this, combo] {
            QString stored =
                settings().getValue<QString>(kFontFamily, FontLoaderService::harmonySans.toString());
            // Earlier versions stored these two short names.
            if (stored == u"harmonyos") {
                stored = FontLoaderService::harmonySans.toString();
                spawnDetached(this, settings().setValue(kFontFamily, stored), kSettingsScreenTag);
            } else if (stored == u"system") {
                stored = FontLoaderService::systemDefault.toString();
                spawnDetached(this, settings().setValue(kFontFamily, stored), kSettingsScreenTag);
            }
            if (!m_fonts->contains(stored)) {
                stored = FontLoaderService::systemDefault.toString();
                spawnDetached(this, settings().setValue(kFontFamily, stored), kSettingsScreenTag);
            }
            const QSignalBlocker block(combo);
            combo->setCurrentIndex(qMax(0, combo->findData(stored)));
            // Starts from the screen's own font, which remains in use for the system default and
            // for a custom entry without a name.
            QFont shown = font();
            if (stored == FontLoaderService::customEntry) {
                const QString name = settings().getValue<QString>(kCustomFontName, QString());
                if (!name.isEmpty()) {
                    // The closed combo box then reads as the font the user typed instead of the
                    // general custom label.
                    combo->setItemText(combo->currentIndex(), name);
                    shown = QFont(name);
                }
            } else if (stored != FontLoaderService::systemDefault) {
                shown = QFont(stored);
            }
            combo->setFont(shown);
        });
    }
    auto* line = headerLine(row, slot);
    line->setContentsMargins(tokens.spacingLarge, tokens.spacingMediumLarge, tokens.spacingLarge,
                             tokens.spacingMediumLarge);
    frame->setLayout(line);
    outer->addWidget(frame);

    // The custom font's name, shown while the family is "__custom__".
    QFrame* custom = card();
    custom->setObjectName(QStringLiteral("customFontCard"));
    custom->setStyleSheet(
        QStringLiteral("#customFontCard { background: palette(base); border-radius: 8px; }"));
    auto* customLayout = new QVBoxLayout(custom);
    customLayout->setContentsMargins(tokens.spacingLarge, tokens.spacingMediumLarge, tokens.spacingLarge,
                                     tokens.spacingMediumLarge);
    auto* heading = new QLabel(AccountTexts::customFont());
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    customLayout->addWidget(heading);
    customLayout->addWidget(new QLabel(AccountTexts::customFontHelp()));
    // Filled from m_customFontName, which follows the typing at once, so a rebuild keeps the text
    // even while a write is still under way. The field has no refresher, so a refresh does not
    // move the cursor in the middle of a word.
    auto* field = new QLineEdit(m_customFontName);
    field->setObjectName(QStringLiteral("setting:") + kCustomFontName);
    field->setPlaceholderText(AccountTexts::customFontHintPrefix() + kExampleFont);
    field->setAccessibleName(AccountTexts::customFont());
    connect(field, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_customFontName = text;
        spawnDetached(this, settings().setValue(kCustomFontName, text), kSettingsScreenTag);
    });
    customLayout->addWidget(field);
    outer->addWidget(custom);
    m_refreshers.append([custom] {
        custom->setVisible(settings().getValue<QString>(kFontFamily, QString()) ==
                           FontLoaderService::customEntry);
    });
    return holder;
}

// Keeps the list for the life of the screen, so later rebuilds show the combo box without waiting.
QCoro::Task<> SettingsScreen::loadFontList() {
    QPointer self(this);
    PageWait<QStringList> listing = whilePageLives(this, FontLoaderService::instance().getSystemFonts());
    const QStringList fonts = co_await std::move(listing);
    if (!self) {
        co_return;
    }
    m_fonts = fonts;
    // An open appearance page has to be built again to swap the ring for the combo box. Elsewhere,
    // or with nothing selected yet, the list is simply picked up when that page is next built.
    if (m_selected == SettingCategory::appearance) {
        rebuild();
    }
}

// Loads the font before storing the choice, so the refresh that follows the write finds the load
// already finished. For the custom entry the typed name is loaded while the marker itself is
// stored as the family. An empty name skips loading, and the choice is stored whatever the load
// returned.
QCoro::Task<> SettingsScreen::chooseFont(QString entry) {
    QPointer self(this);
    const QString toLoad = entry == FontLoaderService::customEntry
                               ? settings().getValue<QString>(kCustomFontName, QString())
                               : entry;
    if (!toLoad.isEmpty()) {
        PageWait<std::optional<QString>> loading =
            whilePageLives(this, FontLoaderService::instance().loadFont(toLoad));
        co_await std::move(loading);
    }
    PageWait<> storing = whilePageLives(this, settings().setValue(kFontFamily, entry));
    co_await std::move(storing);
    Q_UNUSED(self);
}

void SettingsScreen::refresh() {
    // Iterates over a copy, because a refresher can start a write whose changed signal calls
    // refresh() again, and a rebuild clears the member list.
    const auto refreshers = m_refreshers;
    for (const auto& refresher : refreshers) {
        refresher();
    }
}

// Fades and slides in the content of the wide shape. `holder` must already have a layout, as its
// left margin does the sliding.
void SettingsScreen::startTransition(QWidget* holder) {
    if (!m_transition) {
        m_transition = new QVariantAnimation(this);
        m_transition->setDuration(300);
        m_transition->setEasingCurve(QEasingCurve::InOutCubic);
        m_transition->setStartValue(0.0);
        m_transition->setEndValue(1.0);
    }
    m_transition->stop();
    // The animation object is reused, so the handlers of the previous run have to be removed. They
    // would otherwise pile up, still bound to an earlier holder and its effect.
    m_transition->disconnect(this);
    auto* effect = new QGraphicsOpacityEffect(holder);
    // Made transparent before the animation starts, so the content does not flash at full opacity
    // first.
    effect->setOpacity(0);
    holder->setGraphicsEffect(effect);
    QPointer<QWidget> target(holder);
    connect(m_transition, &QVariantAnimation::valueChanged, this, [target, effect](const QVariant& v) {
        // The holder owns the effect, so this one test covers the raw `effect` pointer too.
        if (!target) {
            return;
        }
        const double t = v.toDouble();
        effect->setOpacity(t);
        // At a width of 800 the margin starts at 800 * 0.05 = 40 pixels, is 20 at t = 0.5 and
        // reaches 0 at the end.
        const int slide = int(target->width() * kPageSlideShare * (1 - t));
        target->layout()->setContentsMargins(slide, 0, 0, 0);
    });
    connect(m_transition, &QVariantAnimation::finished, this, [target] {
        if (target) {
            // Removing the effect also deletes it, and the content goes back to being painted
            // directly instead of through an offscreen image.
            target->setGraphicsEffect(nullptr);
            target->layout()->setContentsMargins(0, 0, 0, 0);
        }
    });
    m_transition->start();
}
