/*
 * Builds the settings panel of a live room and the small controls it is made of. The controls hold
 * no room state: a user action goes through a callback to the room controller, and rebuild()
 * writes the resulting values back into them without setting off those callbacks again. The
 * picture and sound options work on a copy held by the sheet, which is read from the controller
 * once and sent back whole after a change. Controller calls run as detached coroutines, so code
 * after an await first checks that the sheet still exists and is still open.
 */
#include "screens/live/live_av_settings_sheet.h"

#include "live/live_room_controller.h"
#include "live/live_room_state.h"
#include "theme/css_color.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "widgets/bottom_sheet.h"
#include "widgets/flow_layout.h"
#include "widgets/live/live_style.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"
#include "widgets/svg_icon.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <span>

namespace {

const QString kAvTag = QStringLiteral("[Live]");
const QColor kAvPanel{0x12, 0x12, 0x14, 0xF0};
// The fourth byte is alpha. White at 0xE6 (230 of 255) is about 90 percent opaque and the
// captions' 0x8C about 55 percent, so text takes on some of the tone of the surface beneath it.
const QColor kAvText{0xFF, 0xFF, 0xFF, 0xE6};
const QColor kAvCaption{0xFF, 0xFF, 0xFF, 0x8C};
const QColor kAvChip{0x2A, 0x2A, 0x30};
const QColor kAvFaint{0xFF, 0xFF, 0xFF, 0x1F};
const QColor kAvLevelQuiet{0x4C, 0xAF, 0x50};
const QColor kAvLevelLoud{0xFF, 0x57, 0x22};
const QColor kAvNotice{0xFF, 0x98, 0x00};
constexpr int kAvRowPad = 2;
constexpr int kAvRowGap = 6;
constexpr int kAvChipGap = 8;
constexpr int kAvChipsBottom = 4;
constexpr int kAvSectionTop = 12;
constexpr int kAvSectionBottom = 4;
constexpr int kAvCaptionTop = 6;
constexpr int kAvSheetSide = 16;
constexpr int kAvSheetTop = 14;
constexpr int kAvSheetBottom = 24;
constexpr int kAvColumnGap = 4;
constexpr int kAvScrollWidth = 4;
// Opaque, unlike the panel: a combo box opens its list in a popup window of its own, so the
// sheet's dark panel is not there to show through.
const QColor kAvPopup{0x20, 0x20, 0x24};
const QColor kAvSwitchOff{0xFF, 0xFF, 0xFF, 0x40};
constexpr double kAvHeightShare = 0.8;
constexpr int kAvCaptionWidth = 56;
constexpr int kAvValueWidth = 40;
constexpr int kAvIconSize = 18;
constexpr std::array<int, 4> kAvFpsChoices{15, 20, 25, 30};
// In kbps, except that 0 means automatic. avBitrateText() and the chip labels in build() both
// treat 0 that way, so it has to stay a special value.
constexpr std::array<int, 7> kAvBitrateChoices{0, 800, 1200, 1500, 2000, 3000, 4000};

// The label is 6 pixels wider than its picture, which leaves a gap on the right. The pixmap is
// rendered for the parent's pixel ratio at the moment of the call and is not redrawn if that ratio
// changes later.
QLabel* avIcon(const QString& path, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setPixmap(svgIconPixmap(path, kAvIconSize, kAvCaption, parent->devicePixelRatioF()));
    icon->setFixedSize(kAvIconSize + 6, kAvIconSize);
    return icon;
}

QLabel* avCaption(const QString& text, int width, QWidget* parent) {
    auto* caption = new QLabel(text, parent);
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(LiveStyle::font(parent->font(), 13));
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(kAvText)));
    caption->setFixedWidth(width);
    return caption;
}

// Turns a settings table into chip choices. The enum value travels as an int and is cast back to
// its enum in the chip's action, so the int has to be the enum's own value and not the row's
// position.
template <typename Row> QList<liveav::Chips::Choice> avChoicesOf(std::span<const Row> rows) {
    QList<liveav::Chips::Choice> choices;
    for (const Row& row : rows) {
        choices.append({int(row.value), QString::fromUtf8(row.label)});
    }
    return choices;
}

// Shows the bitrate in effect, not the raw setting. A setting of 1500 reads as 1500, while 0
// (automatic) falls back to the figure the settings table gives for the chosen resolution, so the
// text also has to be refreshed when only the resolution changes.
QString avBitrateText(const LiveAvConfig& av) {
    const int effective = av.bitrate >= 1 ? av.bitrate : LiveSettingsTables::row(av.resolution).bitrateKbps;
    return QStringLiteral("码率（当前 %1 kbps）").arg(effective);
}

} // namespace

namespace liveav {

// ---- DevicePicker

DevicePicker::DevicePicker(const QString& iconPath, const QString& caption,
                           std::function<void(const QString&)> action, QWidget* parent)
    : QWidget(parent)
    , m_box(new QComboBox(this))
    , m_action(std::move(action)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kAvRowPad, 0, kAvRowPad);
    row->setSpacing(kAvRowGap);
    row->addWidget(avIcon(iconPath, this));
    row->addWidget(avCaption(caption, kAvCaptionWidth, this));
    // Long device names are cut, never allowed to widen the row.
    m_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With the size policy above, the width is worked out from eight characters instead of from
    // the longest item. The stretch given to the box in the row then lets it grow into the space
    // that is there.
    m_box->setMinimumContentsLength(8);
    m_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The open list needs its own eliding, since the box's size policy does not affect how the
    // popup draws long names.
    if (auto* view = qobject_cast<QListView*>(m_box->view())) {
        view->setTextElideMode(Qt::ElideRight);
        view->setWordWrap(false);
    }
    m_box->setFont(LiveStyle::font(font(), 13));
    QPalette palette = m_box->palette();
    palette.setColor(QPalette::PlaceholderText, kAvCaption);
    palette.setColor(QPalette::ButtonText, kAvText);
    m_box->setPalette(palette);
    m_box->setStyleSheet(QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 8px; padding: 5px 10px; }"
                                        " QComboBox:disabled { color: %4; }"
                                        " QComboBox::drop-down { border: none; background: transparent;"
                                        " width: 24px; }"
                                        " QComboBox::down-arrow { image: url(:/icons/live_av_expand.svg);"
                                        " width: 14px; height: 14px; }"
                                        " QComboBox QAbstractItemView { background: %6; color: %2;"
                                        " selection-background-color: %5; }")
                             .arg(cssColor(kAvChip), cssColor(kAvText), cssColor(kAvFaint),
                                  cssColor(kAvCaption), cssColor(LiveStyle::accent), cssColor(kAvPopup)));
    row->addWidget(m_box, 1);
    // activated comes from a choice by the user and not from setCurrentIndex(), so filling the box
    // does not select a device in the room. Picking the current entry again still runs the action.
    // The index can be used on m_devices because setDevices() adds the items in that same order.
    connect(m_box, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < int(m_devices.size()) && m_action) {
            m_action(m_devices[size_t(index)].deviceId);
        }
    });
}

// Brings the box in line with the device list and the room's selection. Called on each rebuild of
// the sheet, so it has to be cheap and silent when nothing has changed.
void DevicePicker::setDevices(const std::vector<RtcDeviceInfo>& devices,
                              const std::optional<QString>& selected) {
    const QSignalBlocker blocker(m_box);
    // The items are replaced only when the list differs. Clearing the box on each controller
    // change would pull the entries out from under a user who has the popup open.
    if (!m_filled || devices != m_devices) {
        m_devices = devices;
        m_filled = true;
        m_box->clear();
        for (const RtcDeviceInfo& device : m_devices) {
            m_box->addItem(device.deviceName, device.deviceId);
        }
    }
    // An index of -1 selects no item and lets the placeholder show. It stays -1 both when no
    // device was chosen and when the chosen id is not in the list, for example before the first
    // query has answered.
    int index = -1;
    if (selected) {
        const auto found = std::find_if(m_devices.begin(), m_devices.end(), [&](const RtcDeviceInfo& device) {
            return device.deviceId == *selected;
        });
        if (found != m_devices.end()) {
            index = int(found - m_devices.begin());
        }
    }
    m_box->setPlaceholderText(m_devices.empty() ? QStringLiteral("未检测到设备")
                                                : QStringLiteral("系统默认"));
    m_box->setCurrentIndex(index);
    m_box->setEnabled(!m_devices.empty());
}

// ---- VolumeSlider

VolumeSlider::VolumeSlider(const QString& iconPath, const QString& caption, std::function<void(int)> change,
                           std::function<void(int)> end, QWidget* parent)
    : QWidget(parent)
    , m_slider(new QSlider(Qt::Horizontal, this))
    , m_value(avCaption(QString(), kAvValueWidth, this))
    , m_change(std::move(change))
    , m_end(std::move(end)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kAvRowPad, 0, kAvRowPad);
    row->setSpacing(kAvRowGap);
    row->addWidget(avIcon(iconPath, this));
    row->addWidget(avCaption(caption, kAvCaptionWidth, this));
    // The slider counts in steps, not percent, so the handle can rest only on multiples of step.
    // valueAt() turns a position back into a volume, and setValue() does the reverse.
    m_slider->setRange(0, maxValue / step);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setStyleSheet(
        QStringLiteral("QSlider::groove:horizontal { height: 4px; background: %1;"
                       " border-radius: 2px; }"
                       " QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
                       " QSlider::handle:horizontal { background: white; width: 14px;"
                       " margin: -5px 0; border-radius: 7px; }")
            .arg(cssColor(kAvFaint), cssColor(LiveStyle::accent)));
    row->addWidget(m_slider, 1);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_value);
    // During a drag each move reports through m_change alone and updates the number at once; m_end
    // follows when the handle is released. Other moves have no release to wait for, so both
    // callbacks run here, and the number is left to the next setValue(). Both callbacks have to be
    // set, as they are called without a check.
    connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
        const int value = valueAt(position);
        if (m_slider->isSliderDown()) {
            m_value->setText(QString::number(value) + u'%');
            m_change(value);
            return;
        }
        // A click on the groove or a key: the value is taken and kept at once.
        m_change(value);
        m_end(value);
    });
    connect(m_slider, &QSlider::sliderReleased, this, [this] { m_end(valueAt(m_slider->value())); });
}

// Shows a volume from the room without reporting it back as a change by the user. While the handle
// is held the call is ignored, otherwise a rebuild caused by the drag itself could pull the handle
// back to an older value.
void VolumeSlider::setValue(int value) {
    if (m_slider->isSliderDown()) {
        return;
    }
    const int clamped = std::clamp(value, 0, maxValue);
    const QSignalBlocker blocker(m_slider);
    // Rounds to the nearest step. With a step of 5, for example, 52 gives 54 / 5 = 10 and 53 gives
    // 55 / 5 = 11. The number beside the slider shows the exact clamped value, so it can differ
    // slightly from the handle's position.
    m_slider->setValue((clamped + step / 2) / step);
    m_value->setText(QString::number(clamped) + u'%');
}

// ---- SoundLevelBar

SoundLevelBar::SoundLevelBar(QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Repaints only when the level has changed, because levels arrive several times a second and are
// often the same during silence.
void SoundLevelBar::setLevel(double level) {
    if (level == m_level) {
        return;
    }
    m_level = level;
    update();
}

// Maps a level to the filled share of the bar: 50 gives 0.5, anything above 100 gives a full bar,
// and zero or less gives an empty one. The test is written as a negated comparison because a
// comparison with NaN is false, which sends NaN into the silent branch too.
double SoundLevelBar::fill() const {
    // NaN from the engine reads as silence.
    if (!(m_level > 0)) {
        return 0;
    }
    return std::min(m_level / 100.0, 1.0);
}

// The whole filled part changes colour once the level passes loudAbove; a level exactly at the
// limit still counts as quiet.
QColor SoundLevelBar::fillColor() const {
    return m_level > loudAbove ? kAvLevelLoud : kAvLevelQuiet;
}

void SoundLevelBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track = rect();
    const qreal radius = track.height() / 2;
    painter.setBrush(kAvFaint);
    painter.drawRoundedRect(track, radius, radius);
    // An empty fill is skipped, so silence leaves just the faint track.
    const qreal filled = track.width() * fill();
    if (filled > 0) {
        painter.setBrush(fillColor());
        painter.drawRoundedRect(QRectF(track.left(), track.top(), filled, track.height()), radius, radius);
    }
}

// ---- Chips

Chips::Chips(QList<Choice> choices, QWidget* parent)
    : QWidget(parent)
    , m_choices(std::move(choices)) {
    auto* flow = new FlowLayout(kAvChipGap, kAvChipGap, this);
    flow->setContentsMargins(0, 0, 0, kAvChipsBottom);
    const QString accent = cssColor(LiveStyle::accent);
    // A disabled group still has to show which chip is selected. The dimmed accent does that for
    // the audio quality, which is locked while the room is publishing.
    QColor dimAccent = LiveStyle::accent;
    dimAccent.setAlpha(0x70);
    QColor dimChip = kAvChip;
    dimChip.setAlpha(0x80);
    const QString style =
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: 14px; padding: 5px 14px; }"
                       " QPushButton:checked { background: %4; color: white; border-color: %4; }"
                       " QPushButton:disabled { background: %5; color: %6; }"
                       " QPushButton:checked:disabled { background: %7; border-color: %7;"
                       " color: %6; }")
            .arg(cssColor(kAvChip), cssColor(kAvText), cssColor(kAvFaint), accent, cssColor(dimChip),
                 cssColor(kAvCaption), cssColor(dimAccent));
    for (const Choice& choice : m_choices) {
        auto* chip = new QPushButton(choice.label, this);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFont(LiveStyle::font(font(), 13));
        chip->setStyleSheet(style);
        const int value = choice.value;
        // A click only asks for a change. The action may lead to setSelected() with the new value
        // before it returns, as happens through changeAv() and rebuild(); the call below then
        // repeats that value. If the action leaves the selection alone, the same call undoes the
        // toggle that Qt made.
        connect(chip, &QPushButton::clicked, this, [this, value] {
            // A copy: the sheet may hand the chips a new action while this one runs.
            if (const std::function<void(int)> action = m_action) {
                action(value);
            }
            // The click toggled the chip by itself; the selection decides.
            setSelected(m_selected);
        });
        flow->addWidget(chip);
        m_buttons.append(chip);
    }
    // Chips start disabled and become usable once setAction() receives a function.
    setAction({});
}

// Checks the chip whose value matches and unchecks the others. An empty optional matches no chip,
// and neither does a value outside the choices: 24 fps, with chips for 15, 20, 25 and 30, leaves
// the row without a selection. setChecked() does not emit clicked, so no action runs.
void Chips::setSelected(std::optional<int> value) {
    m_selected = value;
    for (int i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->setChecked(m_choices[i].value == value);
    }
}

// Having an action and being enabled are one state here: an empty function greys out the whole
// group, and a later non-empty one brings it back.
void Chips::setAction(std::function<void(int)> action) {
    m_action = std::move(action);
    for (QPushButton* chip : m_buttons) {
        chip->setEnabled(bool(m_action));
    }
}

// Reads the checked state of the buttons rather than m_selected, so it reports what is drawn.
// Empty when no chip is checked.
QString Chips::selectedLabel() const {
    for (int i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i]->isChecked()) {
            return m_choices[i].label;
        }
    }
    return {};
}

// ---- Switch

SwitchKnob::SwitchKnob(QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchKnob::sizeHint() const {
    return {38, 22};
}

void SwitchKnob::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // At the hinted 38 by 22 the track is 36 by 20 and the knob 16 across. The knob's left edge
    // sits at x = 3 when off and at 37 - 2 - 16 = 19 when on, which keeps a gap of 2 at either
    // end.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    painter.setBrush(isChecked() ? LiveStyle::accent : kAvSwitchOff);
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

Switch::Switch(const QString& title, std::function<void(bool)> action, QWidget* parent)
    : QWidget(parent)
    , m_knob(new SwitchKnob(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kAvRowPad, 0, kAvRowPad);
    auto* text = new QLabel(title, this);
    text->setTextFormat(Qt::PlainText);
    text->setFont(LiveStyle::font(font(), 14));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(kAvText)));
    row->addWidget(text, 1);
    row->addWidget(m_knob);
    // clicked carries the state after the toggle and is not emitted by setChecked(), so setOn()
    // cannot start the action. The action has to be non-empty, since it is called without a check.
    connect(m_knob, &QAbstractButton::clicked, this, [action = std::move(action)](bool on) { action(on); });
}

void Switch::setOn(bool on) {
    const QSignalBlocker blocker(m_knob);
    m_knob->setChecked(on);
}

// ---- Section and Label

Section::Section(const QString& title, QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kAvSectionTop, 0, kAvSectionBottom);
    auto* text = new QLabel(title, this);
    text->setTextFormat(Qt::PlainText);
    text->setFont(LiveStyle::font(font(), 15, QFont::Bold));
    text->setStyleSheet(QStringLiteral("color: white;"));
    row->addWidget(text, 1);
    // The trailing widget may be created without a parent: the section takes it over here and
    // deletes it along with itself. With nullptr the row holds just the title.
    if (trailing) {
        trailing->setParent(this);
        row->addWidget(trailing);
    }
}

Label::Label(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(new QLabel(text, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kAvCaptionTop, 0, kAvRowPad);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(LiveStyle::font(font(), 12));
    m_text->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(kAvCaption)));
    row->addWidget(m_text);
}

void Label::setText(const QString& text) {
    m_text->setText(text);
}

QString Label::text() const {
    return m_text->text();
}

// ---- AvSettingsSheet

AvSettingsSheet::AvSettingsSheet(LiveRoomController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller) {
    setObjectName(QStringLiteral("liveAvSettingsSheet"));
    // The controls have to exist before the connections and rebuild() below use them. Device names
    // come last because they need a query: rebuild() first shows what the controller already
    // knows, then refreshDevices() fills the pickers when the lists arrive.
    build();
    if (m_controller) {
        connect(m_controller, &LiveRoomController::changed, this, &AvSettingsSheet::rebuild);
        // The level moves five times a second: only the bar follows it.
        connect(m_controller, &LiveRoomController::capturedSoundLevelChanged, m_level,
                &SoundLevelBar::setLevel);
        m_level->setLevel(m_controller->capturedSoundLevel());
    }
    rebuild();
    refreshDevices();
}

void AvSettingsSheet::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"
                                         " QScrollBar:vertical { width: %1px; background: transparent; }"
                                         " QScrollBar::handle:vertical { background: %2; border-radius: %3px;"
                                         " min-height: 24px; }"
                                         " QScrollBar::add-line, QScrollBar::sub-line { height: 0; }")
                              .arg(kAvScrollWidth)
                              .arg(cssColor(kAvFaint))
                              .arg(kAvScrollWidth / 2));
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(kAvSheetSide, kAvSheetTop, kAvSheetSide, kAvSheetBottom);
    m_column->setSpacing(kAvColumnGap);
    scroll->setWidget(body);
    // The scroll area fills its widget by default; the sheet's dark panel shows through instead.
    body->setAutoFillBackground(false);

    auto* title = new QLabel(QStringLiteral("直播设置"), body);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(LiveStyle::font(font(), 16, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: white;"));
    m_column->addWidget(title);

    // Holds the refresh button and the progress ring side by side. rebuild() shows one or the
    // other depending on m_loading, so the button cannot be pressed while a query is running.
    auto* refreshPlace = new QWidget;
    auto* refreshRow = new QHBoxLayout(refreshPlace);
    refreshRow->setContentsMargins(0, 0, 0, 0);
    m_refresh = new QToolButton(refreshPlace);
    m_refresh->setToolTip(QStringLiteral("刷新设备列表"));
    m_refresh->setAutoRaise(true);
    m_refresh->setCursor(Qt::PointingHandCursor);
    m_refresh->setIcon(
        QIcon(svgIconPixmap(QStringLiteral(":/icons/refresh.svg"), 18, kAvText, devicePixelRatioF())));
    connect(m_refresh, &QToolButton::clicked, this, &AvSettingsSheet::refreshDevices);
    refreshRow->addWidget(m_refresh);
    m_spinner = new ProgressRing(16, 2, refreshPlace);
    m_spinner->setColor(kAvText);
    refreshRow->addWidget(m_spinner);
    m_column->addWidget(new Section(QStringLiteral("设备"), refreshPlace, body));

    // The pickers do not store the choice themselves. The id goes to the controller, and the
    // rebuild at the end of runGuarded() shows the id that the controller then reports. The id is
    // captured by value because the reference passed in belongs to the picker's list.
    m_camera = new DevicePicker(
        QStringLiteral(":/icons/composer_videocam.svg"), QStringLiteral("摄像头"),
        [this](const QString& id) { run([id](LiveRoomController& room) { return room.selectCamera(id); }); },
        body);
    m_microphone = new DevicePicker(
        QStringLiteral(":/icons/live_av_microphone.svg"), QStringLiteral("麦克风"),
        [this](const QString& id) {
            run([id](LiveRoomController& room) { return room.selectMicrophone(id); });
        },
        body);
    m_speaker = new DevicePicker(
        QStringLiteral(":/icons/msg_volume_up.svg"), QStringLiteral("扬声器"),
        [this](const QString& id) { run([id](LiveRoomController& room) { return room.selectSpeaker(id); }); },
        body);
    m_column->addWidget(m_camera);
    m_column->addWidget(m_microphone);
    m_column->addWidget(m_speaker);

    m_column->addWidget(new Section(QStringLiteral("音量"), nullptr, body));
    // The first callback serves values still in motion. The second passes true as an extra
    // argument for the value the user settled on. Keep the two apart, as a drag can send many
    // values but ends once.
    m_micVolume = new VolumeSlider(
        QStringLiteral(":/icons/live_av_microphone.svg"), QStringLiteral("麦克风"),
        [this](int value) {
            run([value](LiveRoomController& room) { return room.setMicVolume(std::clamp(value, 0, 200)); });
        },
        [this](int value) {
            run([value](LiveRoomController& room) {
                return room.setMicVolume(std::clamp(value, 0, 200), true);
            });
        },
        body);
    m_column->addWidget(m_micVolume);
    // The bar lines up with the slider's groove above it. In a slider row the groove starts after
    // the icon (24), a gap (6), the caption (56) and another gap (6), that is at 92, and it ends
    // 40 + 6 = 46 before the right edge. A change to those widths has to be carried over to
    // levelIndent.
    m_levelRow = new QWidget(body);
    auto* levelRow = new QHBoxLayout(m_levelRow);
    // Under the slider: past the icon and the caption.
    levelRow->setContentsMargins(levelIndent, 0, kAvValueWidth + kAvRowGap, kAvRowGap);
    m_level = new SoundLevelBar(m_levelRow);
    levelRow->addWidget(m_level);
    m_column->addWidget(m_levelRow);
    m_speakerVolume = new VolumeSlider(
        QStringLiteral(":/icons/msg_volume_up.svg"), QStringLiteral("扬声器"),
        [this](int value) {
            run([value](LiveRoomController& room) {
                return room.setSpeakerVolume(std::clamp(value, 0, 200));
            });
        },
        [this](int value) {
            run([value](LiveRoomController& room) {
                return room.setSpeakerVolume(std::clamp(value, 0, 200), true);
            });
        },
        body);
    m_column->addWidget(m_speakerVolume);

    // The options for the host share one parent, so rebuild() can hide or show them with a single
    // call.
    m_hostPart = new QWidget(body);
    auto* host = new QVBoxLayout(m_hostPart);
    host->setContentsMargins(0, 0, 0, 0);
    host->setSpacing(kAvColumnGap);
    host->addWidget(new Section(QStringLiteral("画面增强"), nullptr, m_hostPart));
    host->addWidget(new Label(QStringLiteral("暗光增强"), m_hostPart));
    m_lowlight = new Chips(avChoicesOf(LiveSettingsTables::lowlights()), m_hostPart);
    // The pattern for the options below: copy the sheet's current settings, change one field and
    // hand the whole set to changeAv(). m_av has to be filled by then, which rebuild() does on its
    // first run with a controller.
    m_lowlight->setAction([this](int value) {
        LiveAvConfig next = *m_av;
        next.lowlight = LiveLowlight(value);
        changeAv(next);
    });
    host->addWidget(m_lowlight);
    host->addWidget(new Label(QStringLiteral("背景虚化"), m_hostPart));
    m_blur = new Chips(avChoicesOf(LiveSettingsTables::blurs()), m_hostPart);
    m_blur->setAction([this](int value) {
        LiveAvConfig next = *m_av;
        next.blur = LiveBackgroundBlur(value);
        changeAv(next);
    });
    host->addWidget(m_blur);
    m_blurNotice = new QLabel(m_hostPart);
    m_blurNotice->setTextFormat(Qt::PlainText);
    m_blurNotice->setWordWrap(true);
    m_blurNotice->setFont(LiveStyle::font(font(), 12));
    m_blurNotice->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(kAvNotice)));
    host->addWidget(m_blurNotice);

    host->addWidget(new Section(QStringLiteral("画质"), nullptr, m_hostPart));
    host->addWidget(new Label(QStringLiteral("分辨率"), m_hostPart));
    m_resolution = new Chips(avChoicesOf(LiveSettingsTables::resolutions()), m_hostPart);
    m_resolution->setAction([this](int value) {
        LiveAvConfig next = *m_av;
        next.resolution = LiveVideoResolution(value);
        changeAv(next);
    });
    host->addWidget(m_resolution);
    host->addWidget(new Label(QStringLiteral("帧率"), m_hostPart));
    QList<Chips::Choice> fps;
    for (const int value : kAvFpsChoices) {
        fps.append({value, QString::number(value) + QStringLiteral(" fps")});
    }
    m_fps = new Chips(fps, m_hostPart);
    m_fps->setAction([this](int value) {
        LiveAvConfig next = *m_av;
        next.fps = value;
        changeAv(next);
    });
    host->addWidget(m_fps);
    m_bitrateLabel = new Label(QString(), m_hostPart);
    host->addWidget(m_bitrateLabel);
    QList<Chips::Choice> bitrates;
    for (const int value : kAvBitrateChoices) {
        bitrates.append({value, value == 0 ? QStringLiteral("自动") : QString::number(value)});
    }
    m_bitrate = new Chips(bitrates, m_hostPart);
    m_bitrate->setAction([this](int value) {
        LiveAvConfig next = *m_av;
        next.bitrate = value;
        changeAv(next);
    });
    host->addWidget(m_bitrate);

    host->addWidget(new Section(QStringLiteral("声音"), nullptr, m_hostPart));
    m_audioLabel = new Label(QString(), m_hostPart);
    host->addWidget(m_audioLabel);
    // No action is set here, so these chips stay disabled until rebuild() has checked whether the
    // room is publishing.
    m_audio = new Chips(avChoicesOf(LiveSettingsTables::audioQualities()), m_hostPart);
    host->addWidget(m_audio);
    m_aec = new Switch(
        QStringLiteral("回声消除"),
        [this](bool on) {
            LiveAvConfig next = *m_av;
            next.aec = on;
            changeAv(next);
        },
        m_hostPart);
    m_ans = new Switch(
        QStringLiteral("噪声抑制"),
        [this](bool on) {
            LiveAvConfig next = *m_av;
            next.ans = on;
            changeAv(next);
        },
        m_hostPart);
    m_agc = new Switch(
        QStringLiteral("自动增益"),
        [this](bool on) {
            LiveAvConfig next = *m_av;
            next.agc = on;
            changeAv(next);
        },
        m_hostPart);
    host->addWidget(m_aec);
    host->addWidget(m_ans);
    host->addWidget(m_agc);
    m_column->addWidget(m_hostPart);
    // Takes up the spare height, so the rows stay together at the top when the host's part or the
    // capture controls are hidden.
    m_column->addStretch(1);

    // A child of the sheet and not of the scrolled column, so messages do not scroll away. Being
    // created after the scroll area, it also stacks above it.
    m_snackBar = new SnackBarHost(this);
}

QWidget* AvSettingsSheet::refreshButton() const {
    return m_refresh;
}

// Tells whether results may still be put on screen. Content that is not inside a BottomSheet
// counts as shown, so a result that arrives then is still used. A sheet that has finished counts
// as closed even though its widgets may still exist, which is why callers check this as well as
// their QPointer.
bool AvSettingsSheet::shown() const {
    const BottomSheet* sheet = BottomSheet::of(this);
    return !sheet || !sheet->isFinished();
}

// True for those who can send sound and picture: the host, or a guest whose co-host phase is
// onMic. Without a controller it is false.
bool AvSettingsSheet::hostOrGuest() const {
    return m_controller && (m_controller->isHost() || m_controller->coHostPhase() == LiveCoHostPhase::onMic);
}

// Writes the current state into the controls. It runs on each change of the controller and after
// each action, so what it calls must not report back as user input; the setters block signals or
// avoid clicked for that reason.
void AvSettingsSheet::rebuild() {
    if (!m_controller) {
        return;
    }
    const LiveRoomController& room = *m_controller;
    // Read once and kept. From then on the sheet's own copy is what the options show and what the
    // next change builds on, so a controller update that arrives while a change is still on its
    // way does not make the chips jump back.
    if (!m_av) {
        m_av = room.pushConfig().av;
    }
    m_refresh->setVisible(!m_loading);
    m_spinner->setVisible(m_loading);

    const bool speaks = hostOrGuest();
    const LiveDeviceSelection devices = room.devices();
    // Viewers keep the speaker picker and its volume; what concerns capturing is hidden from them.
    // The pickers are filled even while hidden, so they are up to date if the user goes on the mic
    // with the sheet open.
    m_camera->setVisible(speaks);
    m_microphone->setVisible(speaks);
    m_micVolume->setVisible(speaks);
    m_levelRow->setVisible(speaks);
    m_camera->setDevices(m_lists.cameras, devices.cameraId);
    m_microphone->setDevices(m_lists.microphones, devices.microphoneId);
    m_speaker->setDevices(m_lists.speakers, devices.speakerId);
    m_micVolume->setValue(devices.micVolume);
    m_speakerVolume->setValue(devices.speakerVolume);

    m_hostPart->setVisible(room.isHost());
    // The remaining controls all sit in the hidden host part, so there is nothing more to update
    // for anyone else.
    if (!room.isHost()) {
        return;
    }
    const LiveAvConfig& av = *m_av;
    m_lowlight->setSelected(int(av.lowlight));
    const std::optional<QString> blurError = room.blurError();
    // A level the engine cannot apply is not shown as the one in effect.
    m_blur->setSelected(blurError ? std::nullopt : std::optional<int>(int(av.blur)));
    m_blurNotice->setText(blurError.value_or(QString()));
    m_blurNotice->setVisible(blurError.has_value());
    m_resolution->setSelected(int(av.resolution));
    m_fps->setSelected(av.fps);
    m_bitrateLabel->setText(avBitrateText(av));
    m_bitrate->setSelected(av.bitrate);
    const bool publishing = room.publishing();
    m_audioLabel->setText(publishing ? QStringLiteral("音质（开播后不能修改）") : QStringLiteral("音质"));
    m_audio->setSelected(int(av.audio));
    // Quality is locked while publishing, and removing the action greys the chips out. The action
    // is set again on later rebuilds, so they unlock when publishing ends. This can run from
    // inside a chip's own action, which is why Chips calls a copy of it.
    if (publishing) {
        m_audio->setAction({});
    } else {
        m_audio->setAction([this](int value) {
            LiveAvConfig next = *m_av;
            next.audio = LiveAudioQuality(value);
            changeAv(next);
        });
    }
    m_aec->setOn(av.aec);
    m_ans->setOn(av.ans);
    m_agc->setOn(av.agc);
}

// Starts a query unless one is already running, so there is at most one at a time and an older
// answer cannot overwrite a newer one.
void AvSettingsSheet::refreshDevices() {
    if (m_loading || !m_controller) {
        return;
    }
    spawnDetached(this, refresh(), kAvTag);
}

// Runs up to the await straight away, so the progress ring appears before the query answers.
QCoro::Task<> AvSettingsSheet::refresh() {
    m_loading = true;
    rebuild();
    // The sheet can be deleted while the query is pending. After the await, members are reached
    // through this pointer, and only once it has been checked.
    QPointer self(this);
    PageWait<LiveDeviceLists> querying = whilePageLives(this, m_controller->queryDevices());
    LiveDeviceLists lists = co_await std::move(querying);
    // A list that arrives after the sheet closed has nowhere to go.
    if (!self || !self->shown()) {
        co_return;
    }
    self->m_lists = std::move(lists);
    self->m_loading = false;
    self->rebuild();
}

// Starts a controller call and returns without waiting for it. The callable has to be a plain
// function that returns the task, not a coroutine with captures: it is a temporary that is gone
// once this returns, while the task may run on. Without a controller nothing is called.
void AvSettingsSheet::run(const std::function<QCoro::Task<>(LiveRoomController&)>& call) {
    if (!m_controller) {
        return;
    }
    spawnDetached(this, runGuarded(call(*m_controller)), kAvTag);
}

// Waits for one controller call and turns an exception into a short message on the sheet, so it
// does not reach spawnDetached(). The log line is written even when the sheet is gone, as it needs
// none of its members.
QCoro::Task<> AvSettingsSheet::runGuarded(QCoro::Task<> call) {
    QPointer self(this);
    PageWait<> calling = whilePageLives(this, std::move(call));
    try {
        co_await std::move(calling);
    } catch (...) {
        const QString text = shownFailureText(std::current_exception());
        logDebug(kAvTag, QStringLiteral("settings action failed: ") + text);
        // A failure after the sheet closed has nobody to tell.
        if (self && self->shown()) {
            self->m_snackBar->showSnackBar(text, snackMs);
        }
    }
    // Reached after success and after failure. A picker or volume slider then shows the value the
    // controller really holds, whether or not the request was accepted.
    if (self && self->shown()) {
        self->rebuild();
    }
}

// Shows the new settings first and sends them afterwards. Because m_av is replaced at once, quick
// taps add up: choosing 30 fps and then 2000 kbps sends a second set that holds both, even if the
// first call is still running.
void AvSettingsSheet::changeAv(const LiveAvConfig& next) {
    if (!m_controller) {
        return;
    }
    m_av = next;
    rebuild();
    run([next](LiveRoomController& room) { return room.updateAvConfig(next); });
}

} // namespace liveav

// Opens the sheet over context and finishes when it closes. With no context or no controller it
// returns at once and shows nothing. The content's constructor already starts the device query, so
// that work begins before the sheet is on screen.
QCoro::Task<> showLiveAvSettingsSheet(QWidget* context, LiveRoomController* controller) {
    if (!context || !controller) {
        co_return;
    }
    auto* content = new liveav::AvSettingsSheet(controller);
    LiveSheetStyle style;
    style.heightShare = kAvHeightShare;
    style.panelColor = kAvPanel;
    PageWait<std::optional<int>> showing =
        whilePageLives(context, BottomSheet::showLive(context, content, style));
    // Every change went out as it was made: the way the sheet closed tells nothing.
    const std::optional<int> closed = co_await std::move(showing);
    (void)closed;
}
