#pragma once

#include "live/live_devices.h"
#include "live/live_push_config.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class LiveRoomController;
class ProgressRing;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;
class SnackBarHost;

// The live room's settings sheet: devices and volumes for everyone who hears or speaks, the host's picture
// and sound settings besides. Every change goes straight to the controller; completes when the sheet closes.
QCoro::Task<> showLiveAvSettingsSheet(QWidget* context, LiveRoomController* controller);

namespace liveav {

// A row of an icon, a caption 56 wide and a drop-down of devices by name carrying their ids.
class DevicePicker : public QWidget {
    Q_OBJECT
public:
    DevicePicker(const QString& iconPath, const QString& caption, std::function<void(const QString&)> action,
                 QWidget* parent = nullptr);

    // The listed devices in the engine's order; `selected` shows only when a listed device has that id, else
    // the hint does ("未检测到设备" for an empty list, which also disables the drop-down, else "系统默认").
    void setDevices(const std::vector<RtcDeviceInfo>& devices, const std::optional<QString>& selected);
    QComboBox* box() const { return m_box; }

private:
    QComboBox* m_box;
    std::function<void(const QString&)> m_action;
    std::vector<RtcDeviceInfo> m_devices;
    bool m_filled = false;
};

// A row of an icon, a caption 56 wide, a 0..200 slider in steps of 5 and the value with "%" 40 wide.
// `change` hears every step of a drag, `end` the value where it ended; a click or key is both at once.
class VolumeSlider : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxValue = 200;
    static constexpr int step = 5;

    VolumeSlider(const QString& iconPath, const QString& caption, std::function<void(int)> change,
                 std::function<void(int)> end, QWidget* parent = nullptr);

    // Left alone while the user drags, so a notice of the drag's own step cannot move the handle back.
    void setValue(int value);
    QSlider* slider() const { return m_slider; }
    QLabel* valueLabel() const { return m_value; }

private:
    int valueAt(int position) const { return position * step; }

    QSlider* m_slider;
    QLabel* m_value;
    std::function<void(int)> m_change;
    std::function<void(int)> m_end;
};

// A thin bar filled to the microphone level (0..100): green up to 80, orange-red above.
class SoundLevelBar : public QWidget {
    Q_OBJECT
public:
    static constexpr double loudAbove = 80;

    explicit SoundLevelBar(QWidget* parent = nullptr);

    // Repaints only when the level moved.
    void setLevel(double level);
    double level() const { return m_level; }
    // The filled share of the bar, 0..1.
    double fill() const;
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_level = 0;
};

// Choices in a wrapping row, the current one filled with the accent colour. Without an action the chips are
// disabled and dimmed.
class Chips : public QWidget {
    Q_OBJECT
public:
    struct Choice {
        int value;
        QString label;
    };

    Chips(QList<Choice> choices, QWidget* parent = nullptr);

    // None leaves every chip unselected.
    void setSelected(std::optional<int> value);
    // None disables the chips.
    void setAction(std::function<void(int)> action);
    QList<QPushButton*> buttons() const { return m_buttons; }
    // The label of the selected chip, empty when none is.
    QString selectedLabel() const;

private:
    QList<Choice> m_choices;
    QList<QPushButton*> m_buttons;
    std::function<void(int)> m_action;
    std::optional<int> m_selected;
};

// The knob of a switch row: a painted track that is checked when on.
class SwitchKnob : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchKnob(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A compact row of a title and a switch, always enabled; turning it calls the action with the new value.
class Switch : public QWidget {
    Q_OBJECT
public:
    Switch(const QString& title, std::function<void(bool)> action, QWidget* parent = nullptr);

    void setOn(bool on);
    SwitchKnob* knob() const { return m_knob; }

private:
    SwitchKnob* m_knob;
};

// A bold title with an optional view at the right end.
class Section : public QWidget {
    Q_OBJECT
public:
    explicit Section(const QString& title, QWidget* trailing = nullptr, QWidget* parent = nullptr);
};

// The small grey caption above a group of chips.
class Label : public QWidget {
    Q_OBJECT
public:
    explicit Label(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

private:
    QLabel* m_text;
};

// The sheet's content. It keeps its own copy of the host's AV settings (so a chip moves before the engine
// answers and stays when the call fails) and the device lists; device choices and volumes are read from the
// controller on every rebuild.
class AvSettingsSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 snackMs = 2'000;
    static constexpr int levelIndent = 92;

    explicit AvSettingsSheet(LiveRoomController* controller, QWidget* parent = nullptr);

    // Queries the devices again; nothing while a query runs.
    void refreshDevices();

    const std::optional<LiveAvConfig>& av() const { return m_av; }
    bool loading() const { return m_loading; }
    const LiveDeviceLists& deviceLists() const { return m_lists; }

    // The parts, for tests and screenshots.
    QWidget* refreshButton() const;
    ProgressRing* spinner() const { return m_spinner; }
    DevicePicker* cameraPicker() const { return m_camera; }
    DevicePicker* microphonePicker() const { return m_microphone; }
    DevicePicker* speakerPicker() const { return m_speaker; }
    VolumeSlider* micVolume() const { return m_micVolume; }
    VolumeSlider* speakerVolume() const { return m_speakerVolume; }
    SoundLevelBar* levelBar() const { return m_level; }
    Chips* lowlightChips() const { return m_lowlight; }
    Chips* blurChips() const { return m_blur; }
    QLabel* blurNotice() const { return m_blurNotice; }
    Chips* resolutionChips() const { return m_resolution; }
    Chips* fpsChips() const { return m_fps; }
    Label* bitrateLabel() const { return m_bitrateLabel; }
    Chips* bitrateChips() const { return m_bitrate; }
    Label* audioLabel() const { return m_audioLabel; }
    Chips* audioChips() const { return m_audio; }
    Switch* aecSwitch() const { return m_aec; }
    Switch* ansSwitch() const { return m_ans; }
    Switch* agcSwitch() const { return m_agc; }
    QWidget* hostPart() const { return m_hostPart; }
    SnackBarHost* snackBar() const { return m_snackBar; }

private:
    void build();
    void rebuild();
    bool shown() const;
    bool hostOrGuest() const;
    QCoro::Task<> refresh();
    // Awaits `call`; a failure becomes a 2 s snack bar while the sheet is shown; rebuilds afterwards.
    void run(const std::function<QCoro::Task<>(LiveRoomController&)>& call);
    QCoro::Task<> runGuarded(QCoro::Task<> call);
    // Replaces the copy with `next`, shows it at once and sends it.
    void changeAv(const LiveAvConfig& next);

    QPointer<LiveRoomController> m_controller;
    std::optional<LiveAvConfig> m_av;
    LiveDeviceLists m_lists;
    bool m_loading = false;

    QVBoxLayout* m_column = nullptr;
    QToolButton* m_refresh = nullptr;
    ProgressRing* m_spinner = nullptr;
    DevicePicker* m_camera = nullptr;
    DevicePicker* m_microphone = nullptr;
    DevicePicker* m_speaker = nullptr;
    VolumeSlider* m_micVolume = nullptr;
    QWidget* m_levelRow = nullptr;
    SoundLevelBar* m_level = nullptr;
    VolumeSlider* m_speakerVolume = nullptr;
    QWidget* m_hostPart = nullptr;
    Chips* m_lowlight = nullptr;
    Chips* m_blur = nullptr;
    QLabel* m_blurNotice = nullptr;
    Chips* m_resolution = nullptr;
    Chips* m_fps = nullptr;
    Label* m_bitrateLabel = nullptr;
    Chips* m_bitrate = nullptr;
    Label* m_audioLabel = nullptr;
    Chips* m_audio = nullptr;
    Switch* m_aec = nullptr;
    Switch* m_ans = nullptr;
    Switch* m_agc = nullptr;
    SnackBarHost* m_snackBar = nullptr;
};

} // namespace liveav
