#pragma once

#include "local_service/endpoint_support.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>

// The small wire conversions the live desk's endpoints share.
namespace localsvc::livewire {

using Json = nlohmann::ordered_json;

constexpr qint64 kCoinsPerYuan = 10;

inline std::string utf8(const QString& text) {
    return text.toStdString();
}

inline std::string isoTime(qint64 ms) {
    return utf8(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs));
}

// Cents as the wire's decimal.
inline Json decimal(qint64 cents) {
    return cents % 100 == 0 ? Json(cents / 100) : Json(double(cents) / 100.0);
}

// A wire decimal (number or numeric text) in cents; none when it is no amount.
inline std::optional<qint64> centsOf(const Json& value) {
    double units = 0;
    if (value.is_number()) {
        units = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        units = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(units) || std::fabs(units) > 1e12) {
        return std::nullopt;
    }
    return qint64(std::llround(units * 100.0));
}

// A decimal id from the request's query; refused when it is none.
inline qint64 queryId(const SealedRequest& r, const char* key) {
    bool ok = false;
    const qint64 id = r.query.queryItemValue(QString::fromLatin1(key)).toLongLong(&ok);
    if (!ok) {
        refusals::badField(key);
    }
    return id;
}

} // namespace localsvc::livewire
