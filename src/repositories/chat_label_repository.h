#pragma once

#include "models/chat_label.h"
#include "utils/api_response.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// The user's chat labels and the rooms they hold. Stateless: every operation is one request and returns its
// ApiResponse; it never throws, retries or logs. A boolean result is true only for the boolean true.
class ChatLabelRepository {
public:
    constexpr ChatLabelRepository() = default;

    // A result that is not a map gives the empty snapshot.
    QCoro::Task<ApiResponse<ChatLabelSnapshot>> fetchSnapshot() const;
    // The new label; no result when the service's result is not a map.
    QCoro::Task<ApiResponse<ChatLabel>> createLabel(QString name) const;
    // Only the given fields are sent.
    QCoro::Task<ApiResponse<bool>> updateLabel(qint64 id, std::optional<QString> name = std::nullopt,
                                               std::optional<int> sortOrder = std::nullopt) const;
    QCoro::Task<ApiResponse<bool>> deleteLabel(qint64 id) const;
    // `chatType` 1 direct, 2 group; `add` puts the room in the label, otherwise takes it out.
    QCoro::Task<ApiResponse<bool>> toggleItem(qint64 labelId, int chatType, qint64 targetId, bool add) const;
};
