#pragma once

#include "live/basic_beauty.h"
#include "live/live_devices.h"
#include "live/live_push_config.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class Preferences;
class RtcEngine;

// The host's media settings of one live room as they reach the engine: the push configuration, the device
// selection and the beauty switch, with the rules for applying each. Engine failures are logged and leave
// the rest running; every change is announced through `changed`.
class LiveMediaSettings : public QObject {
    Q_OBJECT
public:
    // Whether the user publishes now: while publishing the audio quality stays as it is.
    using Publishing = std::function<bool()>;

    LiveMediaSettings(RtcEngine* engine, Preferences& preferences, Publishing publishing,
                      QObject* parent = nullptr);
    ~LiveMediaSettings() override;

    // The notice shown when the engine reports background blur unavailable, whatever its code.
    static QString blurNotice();

    const LivePushConfig& pushConfig() const { return m_pushConfig; }
    const LiveDeviceSelection& devices() const { return m_devices; }
    const LiveDeviceLists& deviceLists() const { return m_deviceLists; }
    bool blurActive() const { return m_blurActive; }
    std::optional<QString> blurError() const { return m_blurError; }
    BasicBeauty& beauty() { return m_beauty; }

    // Before a broadcast: video, audio, camera on, effects (with no previous settings), then the beauty.
    QCoro::Task<> prepare(LivePushConfig stored);
    QCoro::Task<> updateAvConfig(LiveAvConfig av);
    QCoro::Task<> updateBeauty(LiveBeautyParams params);
    // When the engine is entered for a room: volumes, then the saved devices that are still listed.
    // Camera and microphone only with capture.
    QCoro::Task<> applySavedDevices(bool includeCapture);
    QCoro::Task<> selectCamera(QString id);
    QCoro::Task<> selectMicrophone(QString id);
    QCoro::Task<> selectSpeaker(QString id);
    QCoro::Task<> setMicVolume(int value, bool persist = false);
    QCoro::Task<> setSpeakerVolume(int value, bool persist = false);

    // The engine's segmentation report.
    void onSegmentationStateChanged(RtcSegmentationState state, int errorCode);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> applyAudio(LiveAvConfig av);
    QCoro::Task<> applyEffects(LiveAvConfig av, std::optional<LiveAvConfig> previous);
    // Awaits a device or volume call (a failure is logged with `failure`), saves the selection when asked and
    // announces the change.
    QCoro::Task<> afterChoice(QCoro::Task<> engineCall, QString failure, bool save);

    RtcEngine* m_engine;
    Preferences& m_preferences;
    Publishing m_publishing;
    LivePushConfig m_pushConfig;
    LiveDeviceSelection m_devices;
    LiveDeviceLists m_deviceLists;
    BasicBeauty m_beauty;
    bool m_blurActive = false;
    std::optional<QString> m_blurError;
};
