/*
 * Applies the host's picture, sound, beauty and device choices to the RTC engine and keeps the
 * current ones for the screen. prepare sends a whole stored configuration, updateAvConfig and
 * updateBeauty send later edits, and applySavedDevices restores volumes and devices from the
 * preferences. The work runs as coroutines that may outlive this object, so the engine pointer is
 * copied to a local and a QPointer is tested before members are touched after a wait. changed()
 * tells listeners to read the state again.
 */
#include "live/live_media_settings.h"

#include "platform/preferences.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QPointer>

#include <algorithm>

namespace {

const QString kLiveTag = QStringLiteral("[Live]");

// An unset id counts as not listed, the same as a device that is no longer present.
bool listed(const std::vector<RtcDeviceInfo>& devices, const std::optional<QString>& id) {
    return id && std::any_of(devices.begin(), devices.end(),
                             [&](const RtcDeviceInfo& d) { return d.deviceId == *id; });
}

} // namespace

// `publishing` may be empty, which counts as not publishing. It is asked anew when settings are
// applied, so the answer follows the current state.
LiveMediaSettings::LiveMediaSettings(RtcEngine* engine, Preferences& preferences, Publishing publishing,
                                     QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_preferences(preferences)
    , m_publishing(std::move(publishing))
    , m_beauty(engine) {}

LiveMediaSettings::~LiveMediaSettings() = default;

QString LiveMediaSettings::blurNotice() {
    return QStringLiteral("当前版本暂不支持背景虚化");
}

// Error code 0 clears the notice. Only a change of notice is logged and signalled: code 5 followed
// by code 7 gives the same text, so the second is silent until applyEffects resets the notice or a
// report without error clears it.
void LiveMediaSettings::onSegmentationStateChanged(RtcSegmentationState state, int errorCode) {
    m_blurActive = state == RtcSegmentationState::On;
    // The engine's code helps whoever reads the log, not the host.
    const std::optional<QString> notice = errorCode != 0 ? std::optional(blurNotice()) : std::nullopt;
    if (notice != m_blurError) {
        if (notice) {
            logDebug(kLiveTag,
                     QStringLiteral("background blur unavailable, code=") + QString::number(errorCode));
        }
        m_blurError = notice;
        Q_EMIT changed();
    }
}

// While publishing, the audio preset is left alone and only echo cancellation, noise suppression
// and gain control are sent. m_publishing is read before the first wait and only locals are used
// afterwards, so no lifetime check is needed here. A failure skips the remaining steps and reaches
// the caller, which logs it.
QCoro::Task<> LiveMediaSettings::applyAudio(LiveAvConfig av) {
    RtcEngine* engine = m_engine;
    if (!(m_publishing && m_publishing())) {
        QCoro::Task<> setting =
            engine->setAudioConfig(RtcAudioConfig::preset(LiveSettingsTables::row(av.audio).preset));
        co_await std::move(setting);
    }
    QCoro::Task<> aec = engine->enableAEC(av.aec);
    co_await std::move(aec);
    QCoro::Task<> ans = engine->enableANS(av.ans);
    co_await std::move(ans);
    QCoro::Task<> agc = engine->enableAGC(av.agc);
    co_await std::move(agc);
}

// Sends only what differs from `previous`; without one, the low-light mode is sent in any case.
// Failures are left to the caller to catch.
QCoro::Task<> LiveMediaSettings::applyEffects(LiveAvConfig av, std::optional<LiveAvConfig> previous) {
    QPointer self(this);
    RtcEngine* engine = m_engine;
    if (!previous || previous->lowlight != av.lowlight) {
        QCoro::Task<> lowlight = engine->setLowlightEnhancement(LiveSettingsTables::row(av.lowlight).mode);
        co_await std::move(lowlight);
        // The blur part below writes m_blurError, so the object must still exist.
        if (!self) {
            co_return;
        }
    }
    // With nothing to compare against, blur counts as changed only when it is not off, so a first
    // configuration with blur off makes no segmentation call.
    const bool blurChanged = previous ? previous->blur != av.blur : av.blur != LiveBackgroundBlur::off;
    if (blurChanged) {
        // A row without a level switches segmentation off; Medium then only fills the config
        // argument.
        const std::optional<RtcBackgroundBlurLevel> level = LiveSettingsTables::row(av.blur).level;
        // Reset before the engine call, so that a failure reported while the call runs is not
        // wiped and, compared with no notice, is signalled again.
        m_blurError.reset(); // the new setting gets its own report
        QCoro::Task<> segmenting = engine->enableVideoObjectSegmentation(
            level.has_value(), RtcObjectSegmentationConfig{level.value_or(RtcBackgroundBlurLevel::Medium)});
        co_await std::move(segmenting);
    }
}

QCoro::Task<> LiveMediaSettings::prepare(LivePushConfig stored) {
    QPointer self(this);
    RtcEngine* engine = m_engine;
    m_pushConfig = stored;
    // Each step on its own: an engine without one effect still publishes with the rest.
    const auto step = [](QCoro::Task<> task, QString what) -> QCoro::Task<> {
        // A failure inside a coroutine is kept in its task and rethrown by co_await, so it is
        // caught here although the call was made outside. The lambda captures nothing and takes
        // its arguments by value, so its frame holds what it needs across the wait.
        try {
            co_await std::move(task);
        } catch (...) {
            logDebug(kLiveTag, what + QStringLiteral(" failed: ") + errorText(std::current_exception()));
        }
    };
    QCoro::Task<> video =
        step(engine->setVideoConfig(stored.av.toVideoConfig()), QStringLiteral("setVideoConfig"));
    co_await std::move(video);
    // The wait may end after the object is destroyed, and the next step reads members through
    // applyAudio.
    if (!self) {
        co_return;
    }
    QCoro::Task<> audio = step(applyAudio(stored.av), QStringLiteral("audio settings"));
    co_await std::move(audio);
    if (!self) {
        co_return;
    }
    QCoro::Task<> camera = step(engine->enableCamera(true), QStringLiteral("enableCamera"));
    co_await std::move(camera);
    if (!self) {
        co_return;
    }
    // No previous configuration is passed, because the comparison in applyEffects is meant for
    // later edits.
    QCoro::Task<> effects = step(applyEffects(stored.av, std::nullopt), QStringLiteral("video effects"));
    co_await std::move(effects);
    if (!self) {
        co_return;
    }
    QCoro::Task<> beauty = m_beauty.apply(stored.beauty);
    co_await std::move(beauty);
    if (self) {
        Q_EMIT changed();
    }
}

// The new configuration is stored before the first wait, so an overlapping call compares against
// this one and not against the older one. If a step throws, the later steps are skipped, the
// stored configuration stays and changed() is still sent.
QCoro::Task<> LiveMediaSettings::updateAvConfig(LiveAvConfig av) {
    QPointer self(this);
    RtcEngine* engine = m_engine;
    const LiveAvConfig previous = m_pushConfig.av;
    m_pushConfig.av = av;
    try {
        const bool publishing = m_publishing && m_publishing();
        // A resolution change while publishing takes the other branch: the new video config is
        // sent and the camera stays as it is.
        if (previous.resolution != av.resolution && !publishing) {
            // Unpublished, a new capture size takes the camera off and on again.
            QCoro::Task<> off = engine->enableCamera(false);
            co_await std::move(off);
            QCoro::Task<> video = engine->setVideoConfig(av.toVideoConfig());
            co_await std::move(video);
            QCoro::Task<> on = engine->enableCamera(true);
            co_await std::move(on);
        } else {
            QCoro::Task<> video = engine->setVideoConfig(av.toVideoConfig());
            co_await std::move(video);
        }
        if (!self) {
            co_return;
        }
        QCoro::Task<> audio = applyAudio(av);
        co_await std::move(audio);
        if (!self) {
            co_return;
        }
        QCoro::Task<> effects = applyEffects(av, previous);
        co_await std::move(effects);
    } catch (...) {
        logDebug(kLiveTag, QStringLiteral("update av config failed: ") + errorText(std::current_exception()));
    }
    if (self) {
        Q_EMIT changed();
    }
}

QCoro::Task<> LiveMediaSettings::updateBeauty(LiveBeautyParams params) {
    QPointer self(this);
    m_pushConfig.beauty = params;
    QCoro::Task<> applying = m_beauty.apply(params);
    co_await std::move(applying);
    if (self) {
        Q_EMIT changed();
    }
}

// Without `includeCapture` the camera and microphone are not switched, but both volumes and the
// speaker are still applied. The selection stays in a local until the device lists have arrived.
QCoro::Task<> LiveMediaSettings::applySavedDevices(bool includeCapture) {
    QPointer self(this);
    RtcEngine* engine = m_engine;
    LiveDeviceSelection selection = LiveDeviceSelection::load(m_preferences);
    // The volumes have their own try, so a failure here does not keep the devices from being
    // applied.
    try {
        QCoro::Task<> capture = engine->setCaptureVolume(selection.micVolume);
        co_await std::move(capture);
        QCoro::Task<> playback = engine->setAllPlayStreamVolume(selection.speakerVolume);
        co_await std::move(playback);
    } catch (...) {
        logDebug(kLiveTag, QStringLiteral("apply volume failed: ") + errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    QCoro::Task<LiveDeviceLists> querying = LiveDeviceLists::query(engine);
    const LiveDeviceLists lists = co_await std::move(querying);
    if (!self) {
        co_return;
    }
    // An id that is not in the list is dropped from the selection only. Nothing is saved here, so
    // the preferences keep it for now.
    if (!listed(lists.cameras, selection.cameraId)) {
        selection.cameraId.reset();
    }
    if (!listed(lists.microphones, selection.microphoneId)) {
        selection.microphoneId.reset();
    }
    if (!listed(lists.speakers, selection.speakerId)) {
        selection.speakerId.reset();
    }
    // Lists and selection are replaced together and signalled before the engine switches devices,
    // so listeners never see one without the other. From the signal on only locals are used, which
    // is why the waits below need no lifetime check.
    m_deviceLists = lists;
    m_devices = selection;
    Q_EMIT changed();
    try {
        if (includeCapture && selection.cameraId) {
            QCoro::Task<> camera = engine->useVideoDevice(*selection.cameraId);
            co_await std::move(camera);
        }
        if (includeCapture && selection.microphoneId) {
            QCoro::Task<> microphone =
                engine->useAudioDevice(*selection.microphoneId, RtcAudioDeviceType::Input);
            co_await std::move(microphone);
        }
        if (selection.speakerId) {
            QCoro::Task<> speaker = engine->useAudioDevice(*selection.speakerId, RtcAudioDeviceType::Output);
            co_await std::move(speaker);
        }
    } catch (...) {
        logDebug(kLiveTag, QStringLiteral("apply devices failed: ") + errorText(std::current_exception()));
    }
}

// The shared end of the device and volume setters: they update m_devices first and pass in the
// engine call. A failed call is only logged, and the choice is still saved and signalled. The save
// writes m_devices as it stands after the wait, including choices made in the meantime.
QCoro::Task<> LiveMediaSettings::afterChoice(QCoro::Task<> engineCall, QString failure, bool save) {
    QPointer self(this);
    try {
        co_await std::move(engineCall);
    } catch (...) {
        logDebug(kLiveTag, failure + errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    if (save) {
        m_devices.save(m_preferences);
    }
    Q_EMIT changed();
}

// Not a coroutine itself: the id is in m_devices before the engine is called, and the returned
// task is afterChoice's.
QCoro::Task<> LiveMediaSettings::selectCamera(QString id) {
    m_devices.cameraId = id;
    return afterChoice(m_engine->useVideoDevice(id), QStringLiteral("apply devices failed: "), true);
}

QCoro::Task<> LiveMediaSettings::selectMicrophone(QString id) {
    m_devices.microphoneId = id;
    return afterChoice(m_engine->useAudioDevice(id, RtcAudioDeviceType::Input),
                       QStringLiteral("apply devices failed: "), true);
}

QCoro::Task<> LiveMediaSettings::selectSpeaker(QString id) {
    m_devices.speakerId = id;
    return afterChoice(m_engine->useAudioDevice(id, RtcAudioDeviceType::Output),
                       QStringLiteral("apply devices failed: "), true);
}

// The range is 0 to 200, so 250 is stored and sent as 200. With `persist` false the engine and
// m_devices still change; only the write to the preferences is left out.
QCoro::Task<> LiveMediaSettings::setMicVolume(int value, bool persist) {
    m_devices.micVolume = std::clamp(value, 0, 200);
    return afterChoice(m_engine->setCaptureVolume(m_devices.micVolume),
                       QStringLiteral("apply volume failed: "), persist);
}

// Applies to all played streams at once, with the same range and saving rule as the microphone
// volume.
QCoro::Task<> LiveMediaSettings::setSpeakerVolume(int value, bool persist) {
    m_devices.speakerVolume = std::clamp(value, 0, 200);
    return afterChoice(m_engine->setAllPlayStreamVolume(m_devices.speakerVolume),
                       QStringLiteral("apply volume failed: "), persist);
}
