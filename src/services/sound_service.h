#pragma once

#include "platform/sound_player.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

class SoundAssetCache;

// The application's three sounds: the direct- and group-message sounds on one shared player and the
// looping call ringtone on its own. Whether a sound plays and how loud is read from the settings at the
// moment of playing. UI thread only; the engine plays on its own threads.
class SoundService : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 messageThrottleMs = 500;
    static constexpr const char* friendMessageAsset = "assets/media/friend-message.mp3";
    static constexpr const char* groupMessageAsset = "assets/media/group-message.mp3";
    static constexpr const char* callAsset = "assets/media/call.mp3";

    // The process-wide service on libmpv, created on first use and kept for the life of the process.
    static SoundService& instance();

    SoundService(std::shared_ptr<SoundEngine> engine, std::shared_ptr<SoundAssetCache> assets,
                 QObject* parent = nullptr);
    ~SoundService() override;

    // `isActiveRoom`: the message belongs to the room open on screen. Never fail.
    QCoro::Task<> playFriendMessage(bool isActiveRoom);
    QCoro::Task<> playGroupMessage(bool isActiveRoom);
    // Failures are logged, never thrown; a failed start leaves the ringtone off so the next start tries
    // again.
    QCoro::Task<> startCallRingtone();
    QCoro::Task<> stopCallRingtone();

    bool isRinging() const { return m_ringing; }

    // "groupMessageSoundVolume" limited to 0..1, on the player's 0..100 scale; shared by all three sounds.
    static double volumeFromSettings();

private:
    QCoro::Task<> playMessage(QString asset, bool permitted);
    SoundPlayer& messagePlayer();
    SoundPlayer& callPlayer();
    // Loads the engine on a worker the first time; dlopen and the library's start take a noticeable
    // moment the UI thread must not spend. Check the service still lives after awaiting it.
    QCoro::Task<> preloadEngine();

    std::shared_ptr<SoundEngine> m_engine;
    std::shared_ptr<SoundAssetCache> m_assets;
    std::unique_ptr<SoundPlayer> m_messagePlayer;
    bool m_messagePlayerReady = false;
    bool m_enginePreloaded = false;
    std::unique_ptr<SoundPlayer> m_callPlayer;
    bool m_ringing = false;
    // A start is between its checks and the player: a second start joins it instead of opening again.
    bool m_ringtoneStarting = false;
    // Raised by every stop, so a start that was still preparing when the call ended does not ring after.
    quint64 m_ringtoneGeneration = 0;
    std::optional<qint64> m_lastMessageSoundMs;
};
