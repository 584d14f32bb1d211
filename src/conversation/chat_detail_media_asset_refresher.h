#pragma once

#include "models/chat_room.h"
#include "models/message_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ClockTimer;
class MediaCacheService;

// While a conversation is open, asks the service every 2 s for the media it is still processing (in slices
// of 50 asset ids, one round at a time) and merges what it learns into the loaded messages, fetching new
// thumbnails and posters into the media cache. Merged messages live in the open list only.
class ChatDetailMediaAssetRefresher : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using Items = std::shared_ptr<const std::vector<ChatMessage>>;

    struct Hooks {
        // The screen is mounted and not disposed.
        std::function<bool()> isActive;
        // The paged list's items, newest first.
        std::function<Items()> items;
        // Puts the merged list in place of the shown one.
        std::function<void(std::vector<ChatMessage>)> replaceItems;
        // Runs a change inside a rebuild of the screen when it is active.
        std::function<void(const std::function<void()>&)> setStateSafely;
        std::function<std::optional<ChatType>()> boundChatType;
        std::function<MediaCacheService*()> mediaCache;
        // Asset records by id; empty when the request failed.
        std::function<QCoro::Task<QMap<qint64, Json>>(QList<qint64>)> fetchAssets;
    };

    struct PlannedDownload {
        bool highPriority = false;
        std::optional<QString> providerKey;
        QString remotePath;

        bool operator==(const PlannedDownload&) const = default;
    };
    struct Merge {
        ChatMessage message;
        QList<PlannedDownload> downloads;
    };

    static constexpr qint64 periodMs = 2000;
    static constexpr int batchSize = 50;

    explicit ChatDetailMediaAssetRefresher(Hooks hooks, QObject* parent = nullptr);
    ~ChatDetailMediaAssetRefresher() override;

    // The first round comes one period after the start; a running timer is replaced.
    void startPeriodic();
    void stop();
    bool isRunning() const { return m_timer != nullptr; }
    bool isInFlight() const { return m_inFlight; }
    // One round; does nothing while another runs. A failed slice ends the round and is passed on.
    QCoro::Task<> refreshPending();

    static bool shouldRefreshAssetForMessage(const ChatMessage& message);
    // None when the asset changes nothing.
    static std::optional<Merge> mergeAssetIntoMessage(const ChatMessage& message, const Json& asset);
    // Trimmed; a relative path gets a leading "/", full addresses and empty paths stay.
    static QString normalizeRemotePath(const QString& path);

private:
    bool isActive() const { return m_hooks.isActive && m_hooks.isActive(); }
    void applyMediaAssetUpdates(const QMap<qint64, Json>& assets);

    Hooks m_hooks;
    ClockTimer* m_timer = nullptr;
    bool m_inFlight = false;
};
