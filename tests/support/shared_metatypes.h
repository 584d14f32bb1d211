#pragma once

// Types that the data tables of several test files carry. Declared once here, since the test files of a
// folder compile together and a second declaration would clash.

#include "models/chat_room.h"
#include "models/message_model.h"

#include <QMetaType>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

Q_DECLARE_METATYPE(ChatType)
Q_DECLARE_METATYPE(MessageType)
Q_DECLARE_METATYPE(nlohmann::ordered_json)
Q_DECLARE_METATYPE(std::optional<QString>)
