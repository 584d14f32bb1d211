/*
 * Sends the red-packet calls, three of them through postForMap, which turns a reply that is not a
 * map into an empty one. Grab and create also set atMostOnce, because they move money; detail
 * keeps the default. bindMessage goes its own way and returns the result as the service sent it.
 */
#include "repositories/red_packet_repository.h"

#include "session/http_util.h"

namespace {

// Never throws, so an odd result leaves the call a success with an empty map, where
// RepositoryMappers::object would make it a mapping failure.
RedPacketRepository::Json mapOrEmpty(const RedPacketRepository::Json& value) {
    return value.is_object() ? value : RedPacketRepository::Json::object();
}

QCoro::Task<ApiResponse<RedPacketRepository::Json>> postForMap(QString path, RedPacketRepository::Json body,
                                                                bool atMostOnce = false) {
    HttpUtil::PostOptions options;
    options.atMostOnce = atMostOnce;
    QCoro::Task<ApiResponse<RedPacketRepository::Json>> posting =
        HttpUtil::post(std::move(path), std::move(body), &mapOrEmpty, std::move(options));
    ApiResponse<RedPacketRepository::Json> response = co_await std::move(posting);
    co_return response;
}

RedPacketRepository::Json packetBody(qint64 packetId) {
    RedPacketRepository::Json body = RedPacketRepository::Json::object();
    body["packetId"] = packetId;
    return body;
}

} // namespace

QCoro::Task<ApiResponse<RedPacketRepository::Json>>
RedPacketRepository::bindMessage(qint64 packetId, qint64 messageId, QDateTime createTime) const {
    Json body = Json::object();
    body["packetId"] = packetId;
    body["messageId"] = messageId;
    // Converted to UTC first, so the text ends in Z and does not depend on the machine's zone:
    // 10:00 at two hours east of UTC goes out as 08:00:00.000Z after the day.
    body["createTime"] = createTime.toUTC().toString(Qt::ISODateWithMs).toStdString();
    QCoro::Task<ApiResponse<Json>> posting =
        HttpUtil::post(QStringLiteral("/redPacket/bind-message"), std::move(body), &HttpUtil::keepJson);
    ApiResponse<Json> response = co_await std::move(posting);
    co_return response;
}

QCoro::Task<ApiResponse<RedPacketRepository::Json>> RedPacketRepository::grab(qint64 packetId) const {
    // Claims money: a lost reply is never answered by a second grab.
    return postForMap(QStringLiteral("/redPacket/grab"), packetBody(packetId), true);
}

QCoro::Task<ApiResponse<RedPacketRepository::Json>> RedPacketRepository::detail(qint64 packetId) const {
    return postForMap(QStringLiteral("/redPacket/detail"), packetBody(packetId));
}

QCoro::Task<ApiResponse<RedPacketRepository::Json>> RedPacketRepository::create(Json body) const {
    // Moves money: a lost reply is never answered by a second packet.
    return postForMap(QStringLiteral("/redPacket/create"), std::move(body), true);
}
