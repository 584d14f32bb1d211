#include "state/red_packet_actions.h"

#include "repositories/red_packet_repository.h"

namespace RedPacketActions {

namespace {

// Stateless; lives for the process because a running request keeps its address.
const RedPacketRepository kRedPackets;

} // namespace

QCoro::Task<ApiResponse<Json>> create(Json body) {
    return kRedPackets.create(std::move(body));
}

QCoro::Task<ApiResponse<Json>> grab(qint64 packetId) {
    return kRedPackets.grab(packetId);
}

QCoro::Task<ApiResponse<Json>> detail(qint64 packetId) {
    return kRedPackets.detail(packetId);
}

} // namespace RedPacketActions
