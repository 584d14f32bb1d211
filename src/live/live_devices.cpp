/*
 * Keeps the chosen camera, microphone, speaker and the two volumes in Preferences, and asks the
 * engine which devices exist. Loading and saving use the same keys, so a saved selection reads
 * back on the next load. A query starts three listings before it waits for the first one, and each
 * goes through a wrapper that turns a failure into an empty list.
 */
#include "live/live_devices.h"

#include "platform/preferences.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <algorithm>

namespace {

const QString kLiveDeviceTag = QStringLiteral("[LiveDevice]");

std::optional<QString> deviceAt(const Preferences& preferences, const char* key) {
    return preferences.getString(QLatin1String(key));
}

// The clamp runs on the 64-bit value, before the cast to int. A stored 4294967396 therefore reads
// as 200; cast first, it would wrap to 100 and pass for a normal volume.
int volumeAt(const Preferences& preferences, const char* key) {
    const std::optional<qint64> stored = preferences.getInt(QLatin1String(key));
    return stored ? int(std::clamp<qint64>(*stored, 0, 200)) : 100;
}

void saveDevice(Preferences& preferences, const char* key, const std::optional<QString>& id) {
    // Removing the key makes an empty id load as none.
    if (id && !id->isEmpty()) {
        preferences.setString(QLatin1String(key), *id);
    } else {
        preferences.remove(QLatin1String(key));
    }
}

QCoro::Task<std::vector<RtcDeviceInfo>> listOrEmpty(QCoro::Task<std::vector<RtcDeviceInfo>> listing) {
    try {
        // The await has to stay inside the try: it is what rethrows the listing's exception here.
        // Handing the task on unawaited would carry the failure past the catch.
        co_return co_await std::move(listing);
    } catch (...) {
        logDebug(kLiveDeviceTag, QStringLiteral("list failed: ") + errorText(std::current_exception()));
        co_return {};
    }
}

// Starts a listing; an engine that throws before its first await fails the listing the same way.
QCoro::Task<std::vector<RtcDeviceInfo>> startListing(RtcEngine* engine, int which) {
    // 0 lists cameras, 1 microphones, any other number speakers.
    if (which == 0) {
        return listOrEmpty(engine->getVideoDeviceList());
    }
    return listOrEmpty(
        engine->getAudioDeviceList(which == 1 ? RtcAudioDeviceType::Input : RtcAudioDeviceType::Output));
}

} // namespace

LiveDeviceSelection LiveDeviceSelection::load(const Preferences& preferences) {
    LiveDeviceSelection selection;
    selection.cameraId = deviceAt(preferences, cameraKey);
    selection.microphoneId = deviceAt(preferences, microphoneKey);
    selection.speakerId = deviceAt(preferences, speakerKey);
    selection.micVolume = volumeAt(preferences, micVolumeKey);
    selection.speakerVolume = volumeAt(preferences, speakerVolumeKey);
    return selection;
}

void LiveDeviceSelection::save(Preferences& preferences) const {
    saveDevice(preferences, cameraKey, cameraId);
    saveDevice(preferences, microphoneKey, microphoneId);
    saveDevice(preferences, speakerKey, speakerId);
    // Written as they are; the limit is applied on load.
    preferences.setInt(QLatin1String(micVolumeKey), micVolume);
    preferences.setInt(QLatin1String(speakerVolumeKey), speakerVolume);
}

QCoro::Task<LiveDeviceLists> LiveDeviceLists::query(RtcEngine* engine) {
    // QCoro tasks run as soon as they are called, so all three requests are under way before the
    // first co_await below. Awaiting each one on its own line here would make them run one after
    // another.
    QCoro::Task<std::vector<RtcDeviceInfo>> cameras = startListing(engine, 0);
    QCoro::Task<std::vector<RtcDeviceInfo>> microphones = startListing(engine, 1);
    QCoro::Task<std::vector<RtcDeviceInfo>> speakers = startListing(engine, 2);
    LiveDeviceLists lists;
    lists.cameras = co_await std::move(cameras);
    lists.microphones = co_await std::move(microphones);
    lists.speakers = co_await std::move(speakers);
    co_return lists;
}
