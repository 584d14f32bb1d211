#pragma once

#include "models/message_model.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace testkit {

// A time the sample messages carry unless told otherwise (2026-01-01 00:00 UTC).
constexpr qint64 kSampleMessageTime = 1'767'225'600'000;

// A text message as the client sends it over the hub, before the service gives it an id.
nlohmann::ordered_json hubTextMessage(qint64 senderId, qint64 toId, const QString& clientId,
                                      const QString& text, qint64 timestampMs = kSampleMessageTime);

// A stored private text message; by default from ben (9) to ann (7), the seed's pair.
ChatMessage textMessageAt(qint64 id, qint64 timestampMs, const QString& text = QStringLiteral("hi"),
                          qint64 senderId = 9, qint64 toId = 7);

} // namespace testkit
