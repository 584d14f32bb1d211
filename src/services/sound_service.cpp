/*
 * Plays message sounds and the call ringtone through two players that one engine creates on first
 * use. A request passes its settings check and then its guard, the time throttle for messages or
 * the ringing flags for a call, before the engine is preloaded on a worker and the asset is
 * resolved to a local file. Only then is the player given a volume and a path. The service may be
 * destroyed during each of those awaits, so members are touched afterwards only once a QPointer
 * shows it still lives. Stopping the ringtone reaches a start still in progress through a shared
 * generation counter.
 */
#include "services/sound_service.h"

#include "platform/mpv_sound_player.h"
#include "services/sound_asset_cache.h"
#include "settings/setting_keys.h"
#include "settings/settings_service.h"
#include "utils/async/clock.h"
#include "utils/async/offload.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QPointer>

#include <exception>

namespace {

const QString kSoundServiceTag = QStringLiteral("[Sound]");

bool setting(const SettingDefinition& definition) {
    return SettingsService::instance().getValue<bool>(definition);
}

} // namespace

SoundService& SoundService::instance() {
    // Never destroyed: the players live as long as the process, and tearing libmpv down during static
    // destruction, after the application object is gone, gains nothing.
    static SoundService* service =
        new SoundService(std::make_shared<MpvSoundEngine>(), std::make_shared<SoundAssetCache>());
    return *service;
}

SoundService::SoundService(std::shared_ptr<SoundEngine> engine, std::shared_ptr<SoundAssetCache> assets,
                           QObject* parent)
    : QObject(parent)
    , m_engine(std::move(engine))
    , m_assets(std::move(assets)) {}

SoundService::~SoundService() = default;

// A stored 0.35 gives 35, and 1.7 is cut to 1.0 and gives 100.
double SoundService::volumeFromSettings() {
    const double stored = SettingsService::instance().getValue<double>(SettingKeys::groupMessageSoundVolume);
    // qBound turns NaN into the lower bound: an unreadable volume plays silently rather than loud.
    return qBound(0.0, stored, 1.0) * 100.0;
}

// The ready flag is set last, so when initialising the engine or creating the player throws, the
// next call tries both again.
SoundPlayer& SoundService::messagePlayer() {
    if (!m_messagePlayerReady) {
        m_engine->ensureInitialized();
        m_messagePlayer = m_engine->createPlayer();
        m_messagePlayerReady = true;
    }
    return *m_messagePlayer;
}

QCoro::Task<> SoundService::preloadEngine() {
    if (m_enginePreloaded) {
        co_return;
    }
    QPointer<SoundService> self(this);
    // The lambda holds its own shared pointer to the engine, which keeps the engine alive on the
    // worker even if the service goes away. An exception from preload reaches the caller through
    // the await and leaves the flag unset, so a later sound loads again.
    QCoro::Task<> loading = runOnWorker([engine = m_engine] { engine->preload(); });
    co_await std::move(loading);
    if (self) {
        m_enginePreloaded = true;
    }
}

SoundPlayer& SoundService::callPlayer() {
    if (!m_callPlayer) {
        m_engine->ensureInitialized();
        m_callPlayer = m_engine->createPlayer();
    }
    return *m_callPlayer;
}

QCoro::Task<> SoundService::playFriendMessage(bool isActiveRoom) {
    const bool permitted =
        isActiveRoom ? setting(SettingKeys::privateChat) : setting(SettingKeys::systemNotifications);
    QCoro::Task<> playing = playMessage(QString::fromLatin1(friendMessageAsset), permitted);
    co_await std::move(playing);
}

// The group sound switch counts only while the room is open; for other rooms the system
// notification setting alone decides.
QCoro::Task<> SoundService::playGroupMessage(bool isActiveRoom) {
    const bool permitted =
        isActiveRoom ? setting(SettingKeys::groupChat) && setting(SettingKeys::groupMessageSoundEnabled)
                     : setting(SettingKeys::systemNotifications);
    QCoro::Task<> playing = playMessage(QString::fromLatin1(groupMessageAsset), permitted);
    co_await std::move(playing);
}

QCoro::Task<> SoundService::playMessage(QString asset, bool permitted) {
    if (!permitted) {
        co_return;
    }
    // One message sound per half second, whichever kind: a burst of messages gives one sound.
    const qint64 now = Clock::instance().monotonicMs();
    // With a sound at 1000 ms, a request at 1499 is dropped and one at 1500 goes on. Requests
    // refused by the settings returned earlier and so do not use up the window.
    if (m_lastMessageSoundMs && now - *m_lastMessageSoundMs < messageThrottleMs) {
        co_return;
    }
    // Recorded before the first await, so a message that arrives while this one is still loading
    // is already throttled. A sound that fails later still counts.
    m_lastMessageSoundMs = now;

    QPointer<SoundService> self(this);
    const std::shared_ptr<SoundAssetCache> assets = m_assets;
    try {
        QCoro::Task<> preloading = preloadEngine();
        co_await std::move(preloading);
        if (!self) {
            co_return;
        }
        // Creating the player first means an engine that cannot start throws before any asset is
        // resolved.
        messagePlayer();
        QCoro::Task<QString> resolving = assets->resolve(asset);
        const QString path = co_await std::move(resolving);
        if (!self) {
            co_return;
        }
        SoundPlayer& player = messagePlayer();
        // The volume is read after the awaits, so a change made while the sound was loading still
        // applies.
        player.setVolume(volumeFromSettings());
        player.open(path, false);
        player.seekToStart();
        player.play();
    } catch (const std::exception& e) {
        // A message sound is a nicety: its failure reaches nobody, only the log.
        logDebug(kSoundServiceTag, QStringLiteral("message sound failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> SoundService::startCallRingtone() {
    if (m_ringing || m_ringtoneStarting) {
        co_return;
    }
    if (!setting(SettingKeys::systemNotifications)) {
        co_return;
    }
    // Set before the first suspension; a second start during the awaits then returns at the guard
    // above.
    m_ringtoneStarting = true;
    const quint64 generation = m_ringtoneGeneration;
    QPointer<SoundService> self(this);
    const std::shared_ptr<SoundAssetCache> assets = m_assets;
    std::exception_ptr failure;
    try {
        QCoro::Task<> preloading = preloadEngine();
        co_await std::move(preloading);
        if (!self) {
            co_return;
        }
        callPlayer();
        QCoro::Task<QString> resolving = assets->resolve(QString::fromLatin1(callAsset));
        const QString path = co_await std::move(resolving);
        if (!self) {
            co_return;
        }
        // If the start noted generation 4 and a stop raised it to 5 meanwhile, nothing is opened
        // and the ringing flag stays off. No await lies between this check and setting the flag,
        // so a stop on the UI thread cannot slip in between.
        if (generation == m_ringtoneGeneration) {
            SoundPlayer& player = callPlayer();
            player.setPlaylistMode(SoundPlayer::PlaylistMode::single);
            player.setVolume(volumeFromSettings());
            player.open(path, true);
            m_ringing = true;
        }
    } catch (...) {
        // Kept for later, because the cleanup touches members and must first check that the
        // service still exists.
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // Cleared after success, cancellation and failure alike; left set, it would block every later
    // start.
    m_ringtoneStarting = false;
    if (failure) {
        m_ringing = false;
        logDebug(kSoundServiceTag, QStringLiteral("startCallRingtone failed: ") + errorText(failure));
    }
}

QCoro::Task<> SoundService::stopCallRingtone() {
    // Also cancels a start still preparing.
    ++m_ringtoneGeneration;
    // The counter is raised before this return because a start still loading the engine has
    // neither the flag nor a player to show for itself.
    if (!m_ringing && !m_callPlayer) {
        co_return;
    }
    m_ringing = false;
    try {
        if (m_callPlayer) {
            m_callPlayer->stop();
            m_callPlayer->setPlaylistMode(SoundPlayer::PlaylistMode::none);
        }
    } catch (const std::exception& e) {
        logDebug(kSoundServiceTag, QStringLiteral("stopCallRingtone failed: ") + QString::fromUtf8(e.what()));
    }
}
