/*
 * Builds the screens a host meets around a broadcast: the panel before going live, the summary
 * after it, and the sheet with the beauty settings. The preparation panel takes its title from the
 * controller's room, asks the controller to start, and passes its other taps on as signals, so its
 * owner decides what opens. The summary only shows what setSummary hands it. The beauty sheet
 * edits its own copy of the parameters and reports each finished change through a callback, which
 * showLiveBeautySheet connects to the controller. Requests run as detached coroutines, so guarded
 * pointers are checked before a panel or room is used again.
 */
#include "screens/live/live_host_panels.h"

#include "live/live_format.h"
#include "live/live_money.h"
#include "live/live_room_controller.h"
#include "screens/live/live_sheet_parts.h"
#include "theme/css_color.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/text_editing_controller.h"
#include "widgets/bottom_sheet.h"
#include "widgets/live/live_input_sheet.h"
#include "widgets/live/live_style.h"
#include "widgets/progress_ring.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {

const QString kPanelsTag = QStringLiteral("LiveHostPanels");
const QString kPanelsTitleHint = QStringLiteral("给直播起个标题吧");
const QString kPanelsStartText = QStringLiteral("开始直播");
const QString kPanelsBlankTitle = QStringLiteral("请填写直播标题");
// The fourth number of these colours is the opacity out of 255: 0x26 is 38, about 15 % white,
// while the cover's 0xF2 is 242, about 95 %.
const QColor kPanelsFieldFill = QColor(255, 255, 255, 0x26);
const QColor kPanelsTrack = QColor(255, 255, 255, 0x40);
const QColor kPanelsTrackOff = QColor(255, 255, 255, 0x66);
const QColor kPanelsHint = QColor(255, 255, 255, 0x99);
const QColor kPanelsCover = QColor(0x10, 0x10, 0x18, 0xF2);
const QColor kPanelsMuted = QColor(255, 255, 255, 0x99);
constexpr int kPanelsPad = 16;
constexpr int kPanelsCloseSize = 36;
constexpr int kPanelsFieldHeight = 48;
constexpr int kPanelsFieldRadius = 12;
constexpr int kPanelsButtonHeight = 48;
constexpr int kPanelsSpinner = 22;
constexpr int kPanelsActionGap = 6;
constexpr int kPanelsBeautyValueWidth = 32;
constexpr int kPanelsWide = 32;
constexpr int kPanelsGridRowGap = 24;
constexpr int kPanelsCellGap = 4;
constexpr int kPanelsDoneWidth = 200;

// The name goes into both selectors, so it must equal the button's object name or the rule matches
// nothing. The radius is half the button height, 48 / 2 = 24, which rounds the ends fully.
QString panelsAccentButtonStyle(const QString& name) {
    // The disabled look stays the accent: a start in progress shows its spinner on the same button.
    return QStringLiteral(
               "QPushButton#%1, QPushButton#%1:disabled { background: %2; color: white; border: none;"
               " border-radius: %3px; font-size: 16px; font-weight: 600; }")
        .arg(name, cssColor(LiveStyle::accent))
        .arg(kPanelsButtonHeight / 2);
}

} // namespace

// ---- PrepareAction

PrepareAction::PrepareAction(const QString& iconPath, const QString& label, QWidget* parent)
    : LiveTapWidget(parent)
    , m_button(new LiveRoundButton(iconPath, buttonSize, std::nullopt, this))
    , m_label(liveSheetLabel(label, 13, Qt::white, this)) {
    setCursor(Qt::PointingHandCursor);
    // A press on the label reaches this widget, which answers it like the button.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setAlignment(Qt::AlignCenter);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kPanelsActionGap);
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addWidget(m_label, 0, Qt::AlignHCenter);
    // Forwards the round button's click as this widget's own, so a listener connects to the action
    // alone, whichever part was pressed.
    connect(m_button, &LiveTapWidget::clicked, this, &LiveTapWidget::clicked);
}

// ---- HostPreparePanel

HostPreparePanel::HostPreparePanel(LiveRoomController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_title(new TextEditingController(this))
    , m_field(new LiveChatField(m_title, LiveChatLengthFormatter::titleLimits, this))
    , m_close(new LiveRoundButton(QStringLiteral(":/icons/close.svg"), kPanelsCloseSize,
                                  QColor(Qt::transparent), this))
    , m_beauty(new PrepareAction(QStringLiteral(":/icons/face_retouching.svg"), QStringLiteral("美颜"), this))
    , m_avSettings(new PrepareAction(QStringLiteral(":/icons/tune.svg"), QStringLiteral("设备与画质"), this))
    , m_roomAdmins(new PrepareAction(QStringLiteral(":/icons/admin.svg"), QStringLiteral("房管"), this))
    , m_startButton(new QPushButton(kPanelsStartText, this))
    , m_spinner(new ProgressRing(kPanelsSpinner, 2, m_startButton)) {
    setObjectName(QStringLiteral("hostPreparePanel"));

    m_field->setObjectName(QStringLiteral("hostPrepareTitle"));
    m_field->setPlaceholderText(kPanelsTitleHint);
    m_field->setFixedHeight(kPanelsFieldHeight);
    m_field->setStyleSheet(
        QStringLiteral("QLineEdit#hostPrepareTitle { background: %1; color: white; border: none;"
                       " border-radius: %2px; padding: 0 14px; font-size: 16px; }")
            .arg(cssColor(kPanelsFieldFill))
            .arg(kPanelsFieldRadius));
    // The style sheet above names only the colour of typed text; the dimmer placeholder is set
    // through its own palette role.
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::PlaceholderText, kPanelsHint);
    m_field->setPalette(palette);
    // textEdited comes from the user's typing and not from setText. Once the host has typed, the
    // room's title is no longer filled in, even if the field is emptied again.
    connect(m_field, &QLineEdit::textEdited, this, [this] { m_prefilled = true; });

    m_startButton->setObjectName(QStringLiteral("hostPrepareStart"));
    m_startButton->setStyleSheet(panelsAccentButtonStyle(QStringLiteral("hostPrepareStart")));
    m_startButton->setFixedHeight(kPanelsButtonHeight);
    m_startButton->setCursor(Qt::PointingHandCursor);
    m_spinner->setColor(Qt::white);
    m_spinner->hide();
    // The spinner lies in a layout inside the button, so it stays centred in the place where
    // showStarting blanks the text.
    auto* spinnerBox = new QHBoxLayout(m_startButton);
    spinnerBox->setContentsMargins(0, 0, 0, 0);
    spinnerBox->addWidget(m_spinner, 0, Qt::AlignCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPanelsPad, kPanelsPad, kPanelsPad, kPanelsWide);
    column->setSpacing(kPanelsPad);
    column->addWidget(m_close, 0, Qt::AlignRight);
    column->addWidget(m_field);
    column->addStretch(1);
    auto* actionsRow = new QHBoxLayout;
    actionsRow->setSpacing(0);
    // One stretch goes before each action and one after the last, so n actions sit between n + 1
    // equal gaps.
    for (PrepareAction* action : actions()) {
        actionsRow->addStretch(1);
        actionsRow->addWidget(action);
    }
    actionsRow->addStretch(1);
    column->addLayout(actionsRow);
    column->addSpacing(kPanelsPad);
    column->addWidget(m_startButton);

    connect(m_close, &LiveTapWidget::clicked, this, &HostPreparePanel::closeRequested);
    connect(m_beauty, &LiveTapWidget::clicked, this, &HostPreparePanel::beautyRequested);
    connect(m_avSettings, &LiveTapWidget::clicked, this, &HostPreparePanel::avSettingsRequested);
    connect(m_roomAdmins, &LiveTapWidget::clicked, this, &HostPreparePanel::roomAdminsRequested);
    connect(m_startButton, &QPushButton::clicked, this, &HostPreparePanel::start);
    if (m_controller) {
        connect(m_controller, &LiveRoomController::changed, this, &HostPreparePanel::prefillTitle);
    }
    // The room may be known already, in which case there may be no further change to wait for;
    // otherwise the connection above tries again on each change.
    prefillTitle();
}

// Fills in the room's title at most once. While there is no room it returns without setting the
// flag, so a later change can still do it.
void HostPreparePanel::prefillTitle() {
    if (m_prefilled || !m_controller || !m_controller->myRoom()) {
        return;
    }
    // Set even when the field already holds text: that text stays, and later changes of the room
    // leave the field alone.
    m_prefilled = true;
    if (m_title->value().text.isEmpty()) {
        m_title->setText(m_controller->myRoom()->title);
    }
}

// Checks the title and launches the request. The flag is set before the flow is spawned, so a
// second tap is dropped until startFlow clears it.
void HostPreparePanel::start() {
    if (m_starting || !m_controller) {
        return;
    }
    // Spaces around the title are cut before the check, so a title of spaces alone counts as
    // blank, and the request gets the trimmed text.
    const QString title = m_field->text().trimmed();
    if (title.isEmpty()) {
        Q_EMIT toastRequested(kPanelsBlankTitle);
        return;
    }
    m_starting = true;
    showStarting();
    spawnDetached(this, startFlow(title), kPanelsTag);
}

// Takes the title by value, because the coroutine can outlive the caller's string. Success and
// failure both pass through the same reset of the button; only a failure adds a toast.
QCoro::Task<> HostPreparePanel::startFlow(QString title) {
    QPointer self(this);
    QPointer<LiveRoomController> room(m_controller);
    std::optional<QString> failure;
    try {
        if (room) {
            PageWait<> starting = whilePageLives(this, room->startLive(std::move(title)));
            co_await std::move(starting);
        }
    } catch (...) {
        // The text must be taken inside the handler, since current_exception refers to the failure
        // only while it is being handled.
        failure = shownFailureText(std::current_exception());
    }
    // The panel may have been destroyed during the wait; from here on members are used, so this
    // check has to come first.
    if (!self) {
        co_return;
    }
    m_starting = false;
    showStarting();
    if (failure) {
        Q_EMIT toastRequested(*failure);
    }
}

// Derives the button's look from m_starting alone, so callers change the flag first and then call
// this.
void HostPreparePanel::showStarting() {
    m_startButton->setEnabled(!m_starting);
    m_startButton->setText(m_starting ? QString() : kPanelsStartText);
    m_spinner->setVisible(m_starting);
}

// ---- HostSummary

HostSummary::HostSummary(QWidget* parent)
    : QWidget(parent)
    , m_title(liveSheetLabel(QString(), 20, Qt::white, this, QFont::DemiBold))
    , m_grid(new QWidget(this))
    , m_done(new QPushButton(QStringLiteral("完成"), this)) {
    setObjectName(QStringLiteral("hostSummary"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);

    auto* grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(kPanelsWide);
    grid->setVerticalSpacing(kPanelsGridRowGap);
    // The order matters: setSummary fills the cells by position, so a label added or moved here
    // needs the same change in its list of values.
    const QStringList labels{QStringLiteral("直播时长"), QStringLiteral("观看峰值"),
                             QStringLiteral("获得点赞"), QStringLiteral("新增粉丝"),
                             QStringLiteral("礼物数"),   QStringLiteral("本场收益")};
    for (int i = 0; i < labels.size(); ++i) {
        auto* cell = new QWidget(m_grid);
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(kPanelsCellGap);
        QLabel* value = liveSheetLabel(QString(), 20, Qt::white, cell, QFont::DemiBold);
        QLabel* label = liveSheetLabel(labels[i], 12, kPanelsMuted, cell);
        value->setAlignment(Qt::AlignCenter);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(value);
        column->addWidget(label);
        // Three cells to a row: the fifth label, i = 4, lands in row 4 / 3 = 1, column 4 % 3 = 1.
        grid->addWidget(cell, i / 3, i % 3);
        m_cells.append(std::make_pair(value, label));
    }

    m_done->setObjectName(QStringLiteral("hostSummaryDone"));
    m_done->setStyleSheet(panelsAccentButtonStyle(QStringLiteral("hostSummaryDone")));
    m_done->setFixedSize(kPanelsDoneWidth, kPanelsButtonHeight);
    m_done->setCursor(Qt::PointingHandCursor);
    connect(m_done, &QPushButton::clicked, this, &HostSummary::done);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPanelsWide, kPanelsPad, kPanelsWide, kPanelsPad);
    column->setSpacing(kPanelsWide);
    column->addStretch(1);
    column->addWidget(m_title);
    column->addWidget(m_grid, 0, Qt::AlignHCenter);
    column->addWidget(m_done, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Starts with the default title and the grid hidden, so empty cells are not shown before a
    // summary arrives.
    setSummary(std::nullopt, std::nullopt);
}

// Without a summary only the title shows. The cells then keep their earlier texts, but the hidden
// grid keeps them out of sight and out of cells(). An end message that is present replaces the
// default title, even when it is empty.
void HostSummary::setSummary(const std::optional<LiveSessionSummary>& summary,
                             const std::optional<QString>& endMessage) {
    m_title->setText(endMessage ? *endMessage : QStringLiteral("直播已结束"));
    m_grid->setVisible(summary.has_value());
    if (!summary) {
        return;
    }
    const QStringList values{
        formatLiveDuration(summary->durationSeconds), formatLiveCount(summary->peakOnline),
        formatLiveCount(summary->likeCount),          formatLiveCount(summary->newFans),
        formatLiveCount(summary->giftCount),          formatLiveMoney(summary->earnAmount)};
    // Runs over the cells and indexes the values, so the list above must hold at least as many
    // entries as the constructor made cells.
    for (int i = 0; i < m_cells.size(); ++i) {
        m_cells[i].first->setText(values[i]);
    }
}

QString HostSummary::title() const {
    return m_title->text();
}

QList<std::pair<QString, QString>> HostSummary::cells() const {
    QList<std::pair<QString, QString>> shown;
    // isHidden asks whether the grid itself was hidden, not whether it is on screen. The cells can
    // therefore be read while a parent is still not shown.
    if (m_grid->isHidden()) {
        return shown;
    }
    for (const auto& [value, label] : m_cells) {
        shown.append(std::make_pair(value->text(), label->text()));
    }
    return shown;
}

void HostSummary::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kPanelsCover);
}

// ---- BeautySheet

BeautySheet::BeautySheet(const LiveBeautyParams& params, ChangeAction onChange, QWidget* parent)
    : QWidget(parent)
    , m_p(params)
    , m_onChange(std::move(onChange))
    , m_switch(new QCheckBox(this)) {
    setObjectName(QStringLiteral("liveBeautySheet"));
    // The handle's margin of -6px lets it reach past the 4px groove on both sides: 4 + 6 + 6 =
    // 16px high, equal to its width, and a radius of 8px makes it a circle.
    setStyleSheet(
        QStringLiteral(
            "QCheckBox#liveBeautySwitch::indicator { width: 44px; height: 24px;"
            " image: url(:/icons/live_switch_off.svg); }"
            " QCheckBox#liveBeautySwitch::indicator:checked { image: url(:/icons/live_switch_on.svg); }"
            " QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
            " QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
            " QSlider::sub-page:horizontal:disabled { background: %3; }"
            " QSlider::handle:horizontal { background: white; width: 16px; margin: -6px 0;"
            " border-radius: 8px; }")
            .arg(cssColor(kPanelsTrack), cssColor(LiveStyle::accent), cssColor(kPanelsTrackOff)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPanelsPad, kPanelsPad, kPanelsPad, kPanelsPad);
    column->setSpacing(kPanelsPad);

    auto* switchRow = new QHBoxLayout;
    switchRow->addWidget(liveSheetLabel(QStringLiteral("美颜"), 15, Qt::white, this, QFont::DemiBold), 1);
    m_switch->setObjectName(QStringLiteral("liveBeautySwitch"));
    m_switch->setCursor(Qt::PointingHandCursor);
    switchRow->addWidget(m_switch);
    column->addLayout(switchRow);
    // clicked reports the user's action only, so the setChecked in refresh does not come back
    // here. Only the enabled flag changes in the copy, and the slider values survive switching off
    // and on.
    connect(m_switch, &QCheckBox::clicked, this, [this](bool on) {
        LiveBeautyParams next = m_p;
        next.enabled = on;
        set(next);
    });

    addSlider(QStringLiteral("磨皮"), &LiveBeautyParams::smooth);
    addSlider(QStringLiteral("美白"), &LiveBeautyParams::whiten);
    addSlider(QStringLiteral("红润"), &LiveBeautyParams::rosy);
    addSlider(QStringLiteral("锐化"), &LiveBeautyParams::sharpen);
    refresh();
}

// Adds one row bound to one parameter through a member pointer, so the same handlers and refresh
// serve every slider.
void BeautySheet::addSlider(const QString& label, int LiveBeautyParams::*field) {
    auto* row = new QHBoxLayout;
    row->setSpacing(kPanelsPad);
    QLabel* name = liveSheetLabel(label, 14, Qt::white, this);
    // Each name gets the width of the same two-character text plus 4px, so the sliders start at
    // one common edge.
    name->setFixedWidth(name->fontMetrics().horizontalAdvance(QStringLiteral("磨皮")) + 4);
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setRange(0, 100);
    slider->setPageStep(10);
    slider->setTracking(true);
    QLabel* value = liveSheetLabel(QString(), 14, Qt::white, this);
    value->setFixedWidth(kPanelsBeautyValueWidth);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(name);
    row->addWidget(slider, 1);
    row->addWidget(value);
    // The cast relies on the constructor having installed the vertical layout before the first
    // call.
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    m_rows.append(Row{slider, value, field});

    // Tracking is on, so this runs at each step of a drag. Dragging from 30 to 62 updates m_p and
    // the number all the way, while the callback waits for the release and gets 62.
    connect(slider, &QSlider::valueChanged, this, [this, slider, value, field](int position) {
        if (m_refreshing || !m_p.enabled) {
            return;
        }
        m_p.*field = qBound(0, position, 100);
        value->setText(QString::number(m_p.*field));
        // A drag applies when it is let go; a key, a wheel or a click on the track is a whole change.
        if (!slider->isSliderDown() && m_onChange) {
            m_onChange(m_p);
        }
    });
    // Ends a drag: the handler above has already stored the last position, so the parameters are
    // passed on as they stand.
    connect(slider, &QSlider::sliderReleased, this, [this] {
        if (m_p.enabled && m_onChange) {
            m_onChange(m_p);
        }
    });
}

// Takes over a whole set of parameters and brings the controls in line before the callback runs.
// It reports the change as well, so it is more than a way to update the display; refresh alone
// does that.
void BeautySheet::set(const LiveBeautyParams& params) {
    m_p = params;
    refresh();
    if (m_onChange) {
        m_onChange(m_p);
    }
}

void BeautySheet::refresh() {
    // setValue emits valueChanged when the position moves. Without this flag the handler would
    // take it for a user's change and call the callback, even while the constructor is still
    // filling the rows.
    m_refreshing = true;
    m_switch->setChecked(m_p.enabled);
    for (const Row& row : m_rows) {
        row.slider->setEnabled(m_p.enabled);
        row.slider->setValue(m_p.*row.field);
        // The number is written here because the slider's handler returns early during a refresh.
        row.value->setText(QString::number(m_p.*row.field));
    }
    m_refreshing = false;
}

QList<QSlider*> BeautySheet::sliders() const {
    QList<QSlider*> shown;
    for (const Row& row : m_rows) {
        shown.append(row.slider);
    }
    return shown;
}

QString BeautySheet::shownValue(int row) const {
    // value() gives an empty Row for an index out of range, whose null label leads to an empty
    // string instead of an invalid access.
    return m_rows.value(row).value ? m_rows[row].value->text() : QString();
}

QCoro::Task<> showLiveBeautySheet(QWidget* context, LiveRoomController* controller) {
    if (!context || !controller) {
        co_return;
    }
    // The sheet's callback can run long after this point, so it holds a guarded pointer rather
    // than the raw controller.
    QPointer<LiveRoomController> room(controller);
    // The sheet starts from the beauty settings in the push configuration at this moment; later
    // changes made elsewhere do not reach its copy.
    auto* sheet = new BeautySheet(controller->pushConfig().beauty, [room](const LiveBeautyParams& params) {
        // Nobody awaits the apply; a room gone meanwhile takes nothing.
        if (room) {
            spawnDetached(room, room->updateBeauty(params), kPanelsTag);
        }
    });
    PageWait<std::optional<int>> showing =
        whilePageLives(context, BottomSheet::showLive(context, sheet, LiveSheetStyle{}));
    // Waits for the sheet and drops its result, since changes have already been applied one by one
    // through the callback.
    co_await std::move(showing);
}
