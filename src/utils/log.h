#pragma once

#include "utils/log_area.h"

#include <QString>

class QLoggingCategory;

// One debug line per event, starting with the writer's tag ("[Server]", "[HttpUtil]", ...), under the
// category of `area`: by default the area of the folder of the file that calls (utils/log_area.h).
// Never pass tokens, passwords, keys, nonces, message text or personal data.
void logDebug(const QString& tag, const QString& text, LogArea area = kFileLogArea);

// For lines whose first word is not a bracketed tag (the few the service core writes that way).
void logLine(const QString& line, LogArea area = kFileLogArea);

// The category of `area` ("pelora.hub"), for writers that stream: qCDebug(logCategory()) << ...
const QLoggingCategory& logCategory(LogArea area = kFileLogArea);
