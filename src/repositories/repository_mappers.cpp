/*
 * Reads service results of uncertain shape into fixed types; object throws on a wrong shape, the
 * others fall back to false, 0 or an empty list.
 */
#include "repositories/repository_mappers.h"

#include "utils/json/json_format_error.h"
#include "utils/json/json_reader.h"

namespace RepositoryMappers {

Json object(const Json& value) {
    if (!value.is_object()) {
        throw JsonFormatError("the result is not a map");
    }
    return value;
}

bool strictTrue(const Json& value) {
    return value.is_boolean() && value.get<bool>();
}

bool booleanOrTrueText(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    return value.is_string() && QString::fromStdString(value.get<std::string>())
                                        .compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

bool trueOrOne(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    // Compared as a double, so 1 and 1.0 both count while 2 does not.
    return value.is_number() && value.get<double>() == 1.0;
}

qint64 id(const Json& value) {
    // Booleans, null, lists and maps stop here, so toInt64 sees only numbers and text.
    if (!value.is_number() && !value.is_string()) {
        return 0;
    }
    return JsonReader::toInt64(value, 0);
}

qint64 clearRevision(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    return id(value);
}

std::vector<qint64> positiveIds(const Json& value) {
    std::vector<qint64> ids;
    if (!value.is_array()) {
        return ids;
    }
    for (const Json& entry : value) {
        const qint64 parsed = id(entry);
        // Entries that gave 0 are dropped with the negative ones: [5, "7", 0, -2, true] becomes 5
        // and 7, and duplicates stay.
        if (parsed > 0) {
            ids.push_back(parsed);
        }
    }
    return ids;
}

} // namespace RepositoryMappers
