/*
 * Turns live numbers, spans, times and id texts into their screen or typed form, and stored media
 * paths into absolute addresses. The formatters keep no state. liveMediaUrl() also depends on the
 * cached upload configuration, which it reads again for each path that is not already absolute.
 */
#include "live/live_format.h"

#include "models/upload_config.h"

#include <algorithm>
#include <cmath>

namespace {

// The provider whose base address resolves live media: a local one first, else the image route's, else the
// first usable one; none without a stored configuration.
std::optional<QString> liveProviderKey() {
    const std::optional<UploadConfig> config = UploadConfig::loadCached();
    if (!config) {
        return std::nullopt;
    }
    QStringList usable;
    for (const UploadProvider& provider : config->providers) {
        const QString key = provider.key.trimmed();
        if (key.isEmpty() || provider.publicBaseUrl.trimmed().isEmpty()) {
            continue;
        }
        // The first local provider ends the search, even after others were collected; one without
        // a key or base address was skipped above and cannot win.
        if (provider.type.trimmed().toLower() == u"local" || key == u"local") {
            return key;
        }
        usable.append(key);
    }
    if (const std::optional<QString> route = config->providerForKind(QStringLiteral("image"))) {
        const QString routed = route->trimmed();
        if (usable.contains(routed)) {
            return routed;
        }
    }
    if (usable.isEmpty()) {
        return std::nullopt;
    }
    return usable.first();
}

QString twoDigits(qint64 n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// n / unit (a power of ten from 10) with exactly one decimal, rounded to the nearest tenth, in integers.
QString tenthsOf(qint64 n, qint64 unit) {
    const qint64 step = unit / 10;
    // The remainder is compared with half a step because adding the half before dividing could
    // overflow near the 64-bit limit. With unit 10000 the step is 1000: 12500 gives 12 tenths and
    // a remainder of 500, so 13 and "1.3", while 12499 gives "1.2".
    const qint64 tenths = n / step + (n % step >= step / 2 ? 1 : 0);
    return QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10);
}

} // namespace

std::optional<QString> liveMediaUrl(const std::optional<QString>& raw) {
    const QString text = raw.value_or(QString()).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (text.startsWith(u"http://") || text.startsWith(u"https://")) {
        return UploadConfig::normalizeClientUrl(text);
    }
    const std::optional<QString> key = liveProviderKey();
    const QString resolved = UploadConfig::resolveMediaUrl(text, key.value_or(QString()));
    if (key && resolved.startsWith(u"http")) {
        return resolved;
    }
    return std::nullopt;
}

QString formatLiveAmount(double amount) {
    if (!std::isfinite(amount)) {
        return QStringLiteral("0");
    }
    // Casting a double outside the range of qint64 is undefined, so the bound comes before the
    // cast; a whole value from 1e15 on takes the two-decimal form below.
    if (amount == std::round(amount) && std::abs(amount) < 1e15) {
        return QString::number(qint64(amount));
    }
    return QString::number(amount, 'f', 2);
}

QString formatLiveMinutesSeconds(qint64 seconds) {
    seconds = std::max<qint64>(0, seconds);
    return twoDigits(seconds / 60) + u':' + twoDigits(seconds % 60);
}

QString formatLiveSpan(qint64 seconds) {
    seconds = std::max<qint64>(0, seconds);
    const qint64 minutes = seconds / 60;
    const qint64 rest = seconds % 60;
    if (minutes == 0) {
        return QStringLiteral("%1 秒").arg(rest);
    }
    if (rest == 0) {
        return QStringLiteral("%1 分钟").arg(minutes);
    }
    return QStringLiteral("%1 分 %2 秒").arg(minutes).arg(rest);
}

QString formatLiveCount(qint64 count) {
    constexpr qint64 wan = 10'000;
    constexpr qint64 yi = 100'000'000;
    if (count >= yi) {
        return tenthsOf(count, yi) + QStringLiteral("亿");
    }
    if (count >= wan) {
        return tenthsOf(count, wan) + QStringLiteral("万");
    }
    return QString::number(count);
}

QString formatLiveDuration(qint64 seconds) {
    if (seconds < 0) {
        seconds = 0;
    }
    const qint64 hours = seconds / 3600;
    // 3725 seconds split into 1, 2 and 5 and give "1:02:05"; 75 seconds have no hour and give
    // "01:15".
    const qint64 minutes = seconds % 3600 / 60;
    const qint64 rest = seconds % 60;
    if (hours == 0) {
        return twoDigits(minutes) + u':' + twoDigits(rest);
    }
    return QString::number(hours) + u':' + twoDigits(minutes) + u':' + twoDigits(rest);
}

QString formatLiveTime(const std::optional<QDateTime>& time) {
    if (!time || !time->isValid()) {
        return QStringLiteral("-");
    }
    return time->toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

std::optional<qint64> liveUserId(const QString& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // toLongLong() alone would also accept a sign and surrounding spaces, so the characters are
    // checked first.
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qint64 id = text.toLongLong(&ok, 10);
    // ok is false for a number past 64 bits; the value test then turns away "0" and "000", while
    // "007" names user 7.
    if (!ok || id <= 0) {
        return std::nullopt;
    }
    return id;
}
