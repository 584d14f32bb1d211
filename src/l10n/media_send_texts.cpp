/*
 * Returns the timeout notice in the language of the set passed in, and the blessing from one fixed
 * literal that needs no set.
 */
#include "l10n/media_send_texts.h"

#include "l10n/app_localizations.h"

namespace MediaSendTexts {

QString uploadTimedOut(const AppLocalizations& l10n) {
    return l10n.isChinese() ? QStringLiteral("上传超时，请检查网络或文件服务访问")
                            : QStringLiteral("Upload timed out, please check network or file service access");
}

QString defaultRedPacketBlessing() {
    return QStringLiteral("恭喜发财，大吉大利");
}

} // namespace MediaSendTexts
