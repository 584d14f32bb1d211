#pragma once

#include <QString>

#include <optional>

// The upload of one pending message as its row shows it: progress from 0 to 1, and the error that stopped it.
struct MessageUploadState {
    double progress = 0;
    std::optional<QString> error;

    // A copy never keeps the old error: it carries `error` unless `clearError` is set.
    MessageUploadState copyWith(std::optional<double> newProgress = std::nullopt,
                                std::optional<QString> newError = std::nullopt,
                                bool clearError = false) const {
        MessageUploadState next;
        next.progress = newProgress.value_or(progress);
        next.error = clearError ? std::nullopt : std::move(newError);
        return next;
    }

    bool operator==(const MessageUploadState&) const = default;
};
