#pragma once

#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

// The service's latest-version record.
struct Appversionmodel {
    using Json = nlohmann::ordered_json;

    qint64 id = 0;
    QString downLoadUrl;
    QString ver;
    qint64 frce = 0;
    qint64 appType = 0;
    QString desc;

    // Every key is required: numbers (cut towards zero) for the integers, texts for the rest. Throws
    // JsonFormatError otherwise.
    static Appversionmodel fromJson(const Json& map);
    Json toJson() const;

    bool operator==(const Appversionmodel&) const = default;
};
