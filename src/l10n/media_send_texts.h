#pragma once

#include <QString>

class AppLocalizations;

// Texts of sending media and red packets that the shared localisation tables do not carry.
namespace MediaSendTexts {

QString uploadTimedOut(const AppLocalizations& l10n);
// The blessing a red packet carries when its sender wrote none; Chinese whatever the language.
QString defaultRedPacketBlessing();

} // namespace MediaSendTexts
