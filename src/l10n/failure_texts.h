#pragma once

#include <QString>

class AppLocalizations;

// What a person is told when a request failed without the service saying why, the same on every screen.
namespace FailureTexts {

// A request that moves money or claims something went out and no answer came: it may have been done, so
// the screen reloads what it changes before anything is offered again.
QString outcomeUnknown(const AppLocalizations& l10n);
QString outcomeUnknown();

} // namespace FailureTexts
