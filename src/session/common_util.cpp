/*
 * Helpers for message ids, names, list times and diagnostic logging, all static and without state
 * of their own. The time and language shown come from the shared clock and localisation objects,
 * and log output passes through printLong to be cut into pieces.
 */
#include "session/common_util.h"

#include "l10n/app_localizations.h"
#include "utils/async/clock.h"
#include "utils/date_format_cache.h"
#include "utils/json/json_parse.h"
#include "utils/lazy_library.h"
#include "utils/log.h"
#include "utils/openssl_library.h"

#include <nlohmann/json.hpp>

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

QString CommonUtil::generateClientMessageId() {
    // RAND_bytes belongs to this library, so the library must be available before that call.
    OpenSslLibrary::library().require();
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1) {
        throw std::runtime_error("the secure random source failed");
    }
    // For example, byte 6 of 0xAB becomes 0x4B and byte 8 of 0xFF becomes 0xBF; the remaining 122
    // bits stay random.
    bytes[6] = (bytes[6] & 0x0F) | 0x40; // version 4
    bytes[8] = (bytes[8] & 0x3F) | 0x80; // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    QString id;
    id.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 split the 32 digits into 8-4-4-4-12, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            id += u'-';
        }
        id += QLatin1Char(kHex[bytes[i] >> 4]);
        id += QLatin1Char(kHex[bytes[i] & 0x0F]);
    }
    return id;
}

QString CommonUtil::resolveDisplayName(const QString& account, const QString& remark, const QString& nickName,
                                       const QString& groupNick, const QString& fallback) {
    for (const QString* candidate : {&remark, &groupNick, &nickName, &account, &fallback}) {
        const QString trimmed = candidate->trimmed();
        if (!trimmed.isEmpty()) {
            return trimmed;
        }
    }
    return QString();
}

QString CommonUtil::formatChatListTime(const QDateTime& time, const AppLocalizations* texts) {
    const QDateTime local = time.toLocalTime();
    const QDate today = QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs()).toLocalTime().date();
    // Counts calendar days, not hours: an entry from 23:59 seen at 00:01 is already "yesterday". A
    // future date gives a negative number and falls through to "MM/dd".
    const qint64 days = local.date().daysTo(today);
    if (days == 0) {
        return DateFormatCache::get(QStringLiteral("HH:mm")).format(local);
    }
    if (days == 1) {
        // Without a language given, the list speaks Chinese.
        return (texts ? *texts : AppLocalizations::forLanguage(QStringLiteral("zh"))).chatListYesterday();
    }
    // Stops at 6 because 7 days back would show the same weekday as today.
    if (days >= 2 && days <= 6) {
        const QString locale = texts ? texts->localeName() : AppLocalizations::current().localeName();
        return DateFormatCache::get(QStringLiteral("E"), locale).format(local);
    }
    return DateFormatCache::get(QStringLiteral("MM/dd")).format(local);
}

void CommonUtil::logResponse(const QString& label, const QString& text) {
    const auto decoded = JsonParse::parseOrDiscarded(text.toStdString());
    if (decoded.is_discarded()) {
        printLong(label + QStringLiteral(" (raw):\n") + text);
        return;
    }
    // The replace handler substitutes invalid UTF-8, where the default one would throw.
    const std::string pretty = decoded.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    printLong(label + QStringLiteral(":\n") + QString::fromStdString(pretty));
}

void CommonUtil::printLong(const QString& text) {
    constexpr qsizetype kPiece = 800;
    // A text of 2000 characters gives pieces of 800, 800 and 400; an empty one logs nothing.
    for (qsizetype start = 0; start < text.size(); start += kPiece) {
        logLine(text.mid(start, kPiece));
    }
}
