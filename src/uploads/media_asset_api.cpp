/*
 * Sends one batch request for asset records and turns the JSON array that comes back into a map
 * keyed by the id each record carries. Ids are filtered before the request and read again from the
 * reply, so neither the order nor the number of returned records has to match what was asked.
 */
#include "uploads/media_asset_api.h"

#include "session/http_util.h"
#include "utils/log.h"

#include <QSet>

#include <cmath>
#include <optional>

namespace {

using Json = MediaAssetApi::Json;

// A null "id" counts as absent and "Id" is tried next, but an "id" of an unusable kind gives none
// without that second try.
std::optional<qint64> recordId(const Json& record) {
    const Json* value = nullptr;
    if (auto it = record.find("id"); it != record.end() && !it->is_null()) {
        value = &*it;
    } else if (auto it2 = record.find("Id"); it2 != record.end() && !it2->is_null()) {
        value = &*it2;
    }
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        return value->get<qint64>();
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // Converting a double outside the qint64 range, about 9.22e18 either way, is undefined, so
        // larger values stop here. A value of 12.7 becomes 12.
        if (!std::isfinite(number) || std::fabs(number) > 9.0e18) {
            return std::nullopt;
        }
        return qint64(std::trunc(number));
    }
    // The string "42" parses as 42. Other kinds go through their JSON text, so true or an object
    // fails to parse and gives none.
    const QString text = value->is_string() ? QString::fromStdString(value->get<std::string>())
                                            : QString::fromStdString(value->dump());
    bool ok = false;
    const qint64 parsed = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

} // namespace

QCoro::Task<QMap<qint64, Json>> MediaAssetApi::fetchBatch(QList<qint64> assetIds) {
    QMap<qint64, Json> records;
    Json body = Json::array();
    QSet<qint64> seen;
    for (qint64 id : assetIds) {
        if (id > 0 && !seen.contains(id)) {
            seen.insert(id);
            body.push_back(id);
        }
    }
    if (body.empty()) {
        co_return records;
    }
    QCoro::Task<ApiResponse<Json>> request =
        HttpUtil::post(QStringLiteral("/media/asset/batch"), std::move(body), &HttpUtil::keepJson);
    const ApiResponse<Json> response = co_await std::move(request);
    if (!response.success) {
        logLine(QStringLiteral("MediaAssetApi.fetchBatch failed: code=%1, msg=%2")
                    .arg(response.code)
                    .arg(response.message));
        co_return records;
    }
    if (!response.result || !response.result->is_array()) {
        co_return records;
    }
    for (const Json& element : *response.result) {
        if (!element.is_object()) {
            continue;
        }
        const std::optional<qint64> id = recordId(element);
        if (id && *id > 0) {
            // A repeated id overwrites the earlier record, so the last one wins.
            records.insert(*id, element);
        }
    }
    co_return records;
}
