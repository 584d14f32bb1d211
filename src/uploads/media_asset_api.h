#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>

#include <nlohmann/json.hpp>

// The service's records of processed media (thumbnails and posters made after upload), by asset id.
class MediaAssetApi {
public:
    using Json = nlohmann::ordered_json;

    // POST "/media/asset/batch" with the ids above 0, first occurrence kept; nothing is sent when none
    // remain. Never fails: every problem gives an empty map. Records come back as the service sent them.
    static QCoro::Task<QMap<qint64, Json>> fetchBatch(QList<qint64> assetIds);
};
