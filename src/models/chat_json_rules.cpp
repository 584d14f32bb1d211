/*
 * Turns loosely typed JSON values into texts, times and picture addresses. The text readers build
 * on one another: anyText converts a single value, readAnyText looks it up by key, and the cutting
 * and trimming readers refine that result. displayPicture combines a resolved media reference with
 * such a text as its fallback. Input that cannot be used comes back as an empty optional, which
 * leaves the choice of a default to the caller.
 */
#include "models/chat_json_rules.h"

#include "models/upload_config.h"
#include "utils/json/json_reader.h"
#include "utils/shown_text.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace ChatJsonRules {

namespace {

// The widest span a date-time is taken to hold: 100,000,000 days either side of the epoch.
constexpr qint64 maxEpochMs = 8'640'000'000'000'000LL;

} // namespace

std::optional<QString> anyText(const Json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get_ref<const std::string&>());
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    }
    // Invalid UTF-8 inside a built (not parsed) value must not throw here.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<QString> readAnyText(const Json& object, const JsonKey& key) {
    const Json* value = JsonReader::find(object, key);
    return value ? anyText(*value) : std::nullopt;
}

std::optional<QString> readCutText(const Json& object, const JsonKey& key, qsizetype maxChars) {
    const Json* value = JsonReader::find(object, key);
    // A JSON string is handed over as its stored UTF-8 bytes, so a very long text is not first
    // turned into a full QString. Other kinds have no such bytes and go through anyText before the
    // cut.
    if (value && value->is_string()) {
        return ShownText::cutUtf8(value->get_ref<const std::string&>(), maxChars);
    }
    const std::optional<QString> text = value ? anyText(*value) : std::nullopt;
    return text ? std::optional<QString>(ShownText::cut(*text, maxChars)) : std::nullopt;
}

std::optional<QString> readTrimmedText(const Json& object, const JsonKey& key) {
    const std::optional<QString> text = readAnyText(object, key);
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

std::optional<QDateTime> parseIsoDateTime(const QString& input) {
    // Date, time with optional fraction, optional zone. Qt's own ISO reader takes at most three fraction
    // digits and only "T", so the text is brought to that form first.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}(?::\d{2})?)(?:[.,](\d+))?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const QRegularExpressionMatch match = pattern.match(input.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    QString normal = match.captured(1);
    const QString time = match.captured(2);
    normal += u'T' + (time.isEmpty() ? QStringLiteral("00:00:00") : time);
    // Five characters means "HH:mm"; the seconds are added here because a fraction may be appended
    // next and has to follow them.
    if (time.size() == 5) {
        normal += QStringLiteral(":00");
    }
    const QString fraction = match.captured(3);
    if (!fraction.isEmpty()) {
        // Pads or cuts to exactly three digits: "5" becomes "500" and "1234567" becomes "123".
        // Further digits are dropped, not rounded.
        normal += u'.' + (fraction + QStringLiteral("00")).left(3);
    }
    QString zone = match.captured(4);
    if (zone == u"z") {
        // Brings offsets to the "+HH:mm" form: "+08" and "+0800" both become "+08:00". A
        // six-character offset already has it, and an empty zone stays empty so that the time is
        // read as local.
        zone = QStringLiteral("Z");
    } else if (zone.size() == 3) {
        zone += QStringLiteral(":00");
    } else if (zone.size() == 5) {
        zone.insert(3, u':');
    }
    normal += zone;
    // The pattern checks only the shape, so a text such as "2024-13-40" gets this far; the
    // validity check below is what turns it away.
    const QDateTime parsed = QDateTime::fromString(normal, Qt::ISODateWithMs);
    return parsed.isValid() ? std::optional<QDateTime>(parsed) : std::nullopt;
}

std::optional<QDateTime> localTimeFromEpochMs(qint64 ms) {
    // Checked on both sides before Qt sees the number; the two limits themselves are still
    // accepted.
    if (ms > maxEpochMs || ms < -maxEpochMs) {
        return std::nullopt;
    }
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms);
    return time.isValid() ? std::optional<QDateTime>(time) : std::nullopt;
}

bool hasDisplayAddressScheme(const QString& text) {
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")) ||
           text.startsWith(QLatin1String("file://")) || text.startsWith(QLatin1String("content://"));
}

std::optional<QString> displayPicture(const std::optional<AvatarMediaModel>& media, const Json& object,
                                      const JsonKey& key) {
    // A resolved media address wins even when the text under the key is also a full address. The
    // text is only looked at when the media gives nothing, and a bare relative path there is
    // refused.
    if (std::optional<QString> resolved = UploadConfig::resolveAvatarUrl(media)) {
        return resolved;
    }
    const std::optional<QString> text = readAnyText(object, key);
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = text->trimmed();
    return hasDisplayAddressScheme(trimmed) ? std::optional<QString>(trimmed) : std::nullopt;
}

} // namespace ChatJsonRules
