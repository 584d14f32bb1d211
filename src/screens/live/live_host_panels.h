#pragma once

#include "live/live_models.h"
#include "live/live_push_config.h"
#include "widgets/live/live_room_buttons.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class LiveChatField;
class LiveRoomController;
class ProgressRing;
class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class TextEditingController;

// One action of the prepare panel: a round button with the icon, the label below it; a tap on either runs
// the action.
class PrepareAction : public LiveTapWidget {
    Q_OBJECT
public:
    static constexpr int buttonSize = 48;

    PrepareAction(const QString& iconPath, const QString& label, QWidget* parent = nullptr);

    LiveRoundButton* button() const { return m_button; }
    QLabel* label() const { return m_label; }

private:
    LiveRoundButton* m_button;
    QLabel* m_label;
};

// The host's panel in the preview phase: close, the room title, beauty, devices and quality, room admins, and
// "开始直播".
class HostPreparePanel : public QWidget {
    Q_OBJECT
public:
    HostPreparePanel(LiveRoomController* controller, QWidget* parent = nullptr);

    LiveChatField* titleField() const { return m_field; }
    QPushButton* startButton() const { return m_startButton; }
    LiveRoundButton* closeButton() const { return m_close; }
    // Beauty, devices and quality, room admins.
    QList<PrepareAction*> actions() const { return {m_beauty, m_avSettings, m_roomAdmins}; }
    // From a non-blank title accepted until the start has finished.
    bool isStarting() const { return m_starting; }

    // Validates the title and starts the live; does nothing while a start runs.
    void start();

Q_SIGNALS:
    void closeRequested();
    void beautyRequested();
    void avSettingsRequested();
    void roomAdminsRequested();
    void toastRequested(const QString& message);

private:
    QCoro::Task<> startFlow(QString title);
    void prefillTitle();
    void showStarting();

    LiveRoomController* m_controller;
    TextEditingController* m_title;
    LiveChatField* m_field;
    LiveRoundButton* m_close;
    PrepareAction* m_beauty;
    PrepareAction* m_avSettings;
    PrepareAction* m_roomAdmins;
    QPushButton* m_startButton;
    ProgressRing* m_spinner;
    bool m_starting = false;
    // The room's title goes into the field once, unless the host typed first.
    bool m_prefilled = false;
};

// The host's end-of-live summary: a dark cover with the title (or "直播已结束"), six numbers when the stop
// gave them, and "完成".
class HostSummary : public QWidget {
    Q_OBJECT
public:
    explicit HostSummary(QWidget* parent = nullptr);

    void setSummary(const std::optional<LiveSessionSummary>& summary,
                    const std::optional<QString>& endMessage);

    QString title() const;
    // The cells' (value, label) pairs in order; empty without a summary.
    QList<std::pair<QString, QString>> cells() const;
    QPushButton* doneButton() const { return m_done; }

Q_SIGNALS:
    void done();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QWidget* m_grid;
    QList<std::pair<QLabel*, QLabel*>> m_cells;
    QPushButton* m_done;
};

// The beauty switch and its four sliders. Switching applies at once; a slider shows each position while it
// moves and applies the whole set when it is let go. With beauty off the sliders show their values but do
// not move.
class BeautySheet : public QWidget {
    Q_OBJECT
public:
    using ChangeAction = std::function<void(const LiveBeautyParams&)>;

    BeautySheet(const LiveBeautyParams& params, ChangeAction onChange, QWidget* parent = nullptr);

    const LiveBeautyParams& params() const { return m_p; }
    QCheckBox* enabledSwitch() const { return m_switch; }
    // "磨皮", "美白", "红润", "锐化" in order.
    QList<QSlider*> sliders() const;
    QString shownValue(int row) const;

    // Takes `params`, shows them and applies them at once.
    void set(const LiveBeautyParams& params);

private:
    struct Row {
        QSlider* slider;
        QLabel* value;
        int LiveBeautyParams::*field;
    };

    void addSlider(const QString& label, int LiveBeautyParams::*field);
    void refresh();

    LiveBeautyParams m_p;
    ChangeAction m_onChange;
    QCheckBox* m_switch;
    QList<Row> m_rows;
    bool m_refreshing = false;
};

// The beauty sheet over the page, starting from the controller's push configuration and applying through it.
QCoro::Task<> showLiveBeautySheet(QWidget* context, LiveRoomController* controller);
