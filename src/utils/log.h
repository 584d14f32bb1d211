#pragma once

#include <QString>

// One debug line per event, starting with the writer's tag ("[Server]", "[HttpUtil]", ...).
// Never pass tokens, passwords, keys, nonces, message text or personal data.
void logDebug(const QString& tag, const QString& text);

// For lines whose first word is not a bracketed tag (the few the service core writes that way).
void logLine(const QString& line);
