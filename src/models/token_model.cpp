/*
 * Reads the sign-in tokens from JSON, writes them back without the refresh token and describes
 * them in a text that holds neither token nor nonce. The lifetime gets special care: values too
 * large for an int are held at its limits, because 0 stands for an expired token.
 */
#include "models/token_model.h"

#include "utils/json/json_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace {

// A lifetime beyond what an int holds saturates rather than reading as 0 (which would mean "expired").
int saturatedMinutes(const nlohmann::ordered_json& value) {
    constexpr int most = std::numeric_limits<int>::max();
    constexpr int least = std::numeric_limits<int>::min();
    // Parsed non-negative integers arrive as unsigned, and those above the qint64 range must be
    // compared before any signed conversion; 3000000000 gives 2147483647.
    if (value.is_number_unsigned()) {
        return value.get<quint64>() > quint64(most) ? most : int(value.get<quint64>());
    }
    if (const std::optional<qint64> wide = JsonReader::toInt64Opt(value)) {
        return int(qBound(qint64(least), *wide, qint64(most)));
    }
    if (value.is_string()) {
        // Digits too many for 64 bits.
        const QString text = QString::fromStdString(value.get_ref<const std::string&>()).trimmed();
        const bool negative = text.startsWith(u'-');
        const QStringView digits = QStringView(text).mid(negative || text.startsWith(u'+') ? 1 : 0);
        const bool allDigits = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        // "99999999999999999999" gives the largest int, the same with a minus the smallest; "abc"
        // falls through to 0.
        if (allDigits) {
            return negative ? least : most;
        }
    }
    return 0;
}

} // namespace

TokenModel TokenModel::fromJson(const Json& map) {
    TokenModel token;
    token.accessToken = JsonReader::readText(map, "accessToken");
    token.refreshToken = JsonReader::readTextOpt(map, "refreshToken");
    token.sessionNonce = JsonReader::readTextOpt(map, "sessionNonce");
    // An integer, or the text of one; "60.5" is not a lifetime.
    if (const Json* v = JsonReader::find(map, "expiresIn"); v && !v->is_number_float()) {
        // A missing or fractional value leaves expiresIn at 0.
        token.expiresIn = saturatedMinutes(*v);
    }
    return token;
}

TokenModel::Json TokenModel::toJson() const {
    Json json = Json::object();
    json["accessToken"] = accessToken.toStdString();
    json["expiresIn"] = expiresIn;
    // Left out when absent, so fromJson reads it back as absent and not as an empty text.
    if (sessionNonce) {
        json["sessionNonce"] = sessionNonce->toStdString();
    }
    return json;
}

QString TokenModel::toString() const {
    return QStringLiteral("TokenModel(expiresIn: %1, sessionNonce: %2)")
        .arg(expiresIn)
        .arg(sessionNonce ? QStringLiteral("present") : QStringLiteral("none"));
}
