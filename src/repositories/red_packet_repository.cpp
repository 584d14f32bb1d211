#include "repositories/red_packet_repository.h"

#include "utils/http_util.h"


QCoro::Task<ApiResponse<RedPacketRepository::Json>>
RedPacketRepository::bindMessage(qint64 packetId, qint64 messageId, QDateTime createTime) const {
    Json body = Json::object();
    body["packetId"] = packetId;
    body["messageId"] = messageId;
    body["createTime"] = createTime.toUTC().toString(Qt::ISODateWithMs).toStdString();
    QCoro::Task<ApiResponse<Json>> posting =
        HttpUtil::post(QStringLiteral("/redPacket/bind-message"), std::move(body), &HttpUtil::keepJson);
    ApiResponse<Json> response = co_await std::move(posting);
    co_return response;
}
