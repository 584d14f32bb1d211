#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <optional>

enum class MediaDownloadStatus { idle, downloading, ready, failed };

// The state of one cached media item as the message views read it. Queued and running items are both
// downloading; a running one has a start time and no queue time.
struct MediaDownloadState {
    MediaDownloadStatus status = MediaDownloadStatus::idle;
    double progress = 0.0;
    std::optional<QString> localPath;
    std::optional<QString> error;
    std::optional<qint64> token;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> queuedAt;

    static MediaDownloadState idle() { return {}; }
    // Ready at `path`: progress 1.0, no token and no times.
    static MediaDownloadState readyAt(QString path) {
        MediaDownloadState state;
        state.status = MediaDownloadStatus::ready;
        state.progress = 1.0;
        state.localPath = std::move(path);
        return state;
    }

    // The fields to replace: an outer none keeps the field, an inner none clears it.
    struct Changes {
        std::optional<MediaDownloadStatus> status{};
        std::optional<double> progress{};
        std::optional<std::optional<QString>> localPath{};
        std::optional<std::optional<QString>> error{};
        std::optional<std::optional<qint64>> token{};
        std::optional<std::optional<QDateTime>> startedAt{};
        std::optional<std::optional<QDateTime>> queuedAt{};
    };

    MediaDownloadState copyWith(const Changes& changes) const {
        MediaDownloadState next = *this;
        if (changes.status) {
            next.status = *changes.status;
        }
        if (changes.progress) {
            next.progress = *changes.progress;
        }
        if (changes.localPath) {
            next.localPath = *changes.localPath;
        }
        if (changes.error) {
            next.error = *changes.error;
        }
        if (changes.token) {
            next.token = *changes.token;
        }
        if (changes.startedAt) {
            next.startedAt = *changes.startedAt;
        }
        if (changes.queuedAt) {
            next.queuedAt = *changes.queuedAt;
        }
        return next;
    }

    bool operator==(const MediaDownloadState&) const = default;
};

inline size_t qHash(const MediaDownloadState& state, size_t seed = 0) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, int(state.status));
    seed = combine(seed, state.progress);
    seed = combine(seed, state.localPath.value_or(QString()));
    seed = combine(seed, state.localPath.has_value());
    seed = combine(seed, state.error.value_or(QString()));
    seed = combine(seed, state.error.has_value());
    seed = combine(seed, state.token.value_or(-1));
    seed = combine(seed, state.token.has_value());
    seed = combine(seed, state.startedAt ? state.startedAt->toMSecsSinceEpoch() : -1);
    seed = combine(seed, state.queuedAt ? state.queuedAt->toMSecsSinceEpoch() : -1);
    return seed;
}
