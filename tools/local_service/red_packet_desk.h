#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace localsvc {

class LocalService;
struct StoredRedPacket;

// The red-packet endpoints ("/redPacket/create", "/redPacket/grab", "/redPacket/detail") and the link
// preview ("/Chat/link-preview", answered from the hub table's link cards, never the network). Shares are
// kept in integer cents; the acting user always comes from the token.
class RedPacketDesk {
public:
    using Json = nlohmann::ordered_json;

    explicit RedPacketDesk(LocalService& service);
    void install();

    // The next lucky packet is split into these shares (cents, claimed in this order) when they add up to its
    // total and count; otherwise, and by default, it is split evenly with the remainder on the first share.
    void setNextLuckySplit(std::vector<qint64> cents) { m_nextLuckySplit = std::move(cents); }
    // The packet can no longer be claimed ("expired").
    void expire(qint64 packetId);

    // The packet as `userId` sees it.
    Json payloadFor(const StoredRedPacket& packet, qint64 userId) const;

private:
    Json create(const Json& in, qint64 userId);
    Json grab(const Json& in, qint64 userId);
    Json detail(const Json& in, qint64 userId);
    // The room of the packet's message (or of the packet itself) gets "MessageRedPacketUpdated".
    void pushUpdate(const StoredRedPacket& packet, qint64 grabberId, qint64 cents);

    LocalService& m_service;
    std::optional<std::vector<qint64>> m_nextLuckySplit;
};

} // namespace localsvc
