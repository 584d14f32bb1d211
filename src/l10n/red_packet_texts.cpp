/*
 * Returns fixed Chinese literals for red packets and link cards, without asking for a language.
 * Only a few functions do more: some join in a name, an amount or counts, and formTitle chooses by
 * packet type. No state is kept, so the calls need no particular order.
 */
#include "l10n/red_packet_texts.h"

#include "l10n/media_send_texts.h"

namespace RedPacketTexts {

// Forwards to MediaSendTexts, so the blessing is defined once for both namespaces.
QString defaultBlessing() { return MediaSendTexts::defaultRedPacketBlessing(); }
QString claimed() { return QStringLiteral("已领取"); }
QString finished() { return QStringLiteral("已被领完"); }
QString expired() { return QStringLiteral("已过期"); }
QString viewPacket() { return QStringLiteral("查看红包"); }
QString sentTo(const QString& name) { return QStringLiteral("发给 ") + name; }
QString exclusivePacket() { return QStringLiteral("专属红包"); }
QString myPacket() { return QStringLiteral("我发出的红包"); }
QString sentYouPacket() { return QStringLiteral("给你发了一个红包"); }
QString open() { return QStringLiteral("開"); }
QString viewClaims() { return QStringLiteral("查看领取详情"); }
QString viewDetails() { return QStringLiteral("查看详情"); }
QString missingData() { return QStringLiteral("红包数据缺失"); }
QString invalidPacket() { return QStringLiteral("红包无效"); }
// A longer wording of the state that finished() names; packetExpired relates to expired in the
// same way.
QString tooLate() { return QStringLiteral("手慢了，红包已领完"); }
QString packetExpired() { return QStringLiteral("红包已过期"); }
QString cannotClaim() { return QStringLiteral("无法领取"); }
QString grabFailed() { return QStringLiteral("领取失败"); }
// Fixed notation with two decimals: 1.5 becomes "¥1.50" and 0 becomes "¥0.00".
QString yuan(double amount) { return QStringLiteral("¥") + QString::number(amount, 'f', 2); }

QString detailTitle() { return QStringLiteral("红包详情"); }
QString packet() { return QStringLiteral("红包"); }
QString someone() { return QStringLiteral("用户"); }
QString bestLuck() { return QStringLiteral("手气最佳"); }
QString allClaimed(int claimed, int total) {
    // %1 takes claimed and %2 total, so 3 of 3 reads "3/3 个红包已领完".
    return QStringLiteral("%1/%2 个红包已领完").arg(claimed).arg(total);
}
QString partlyClaimed(int claimed, int total) {
    return QStringLiteral("已领取 %1/%2 个").arg(claimed).arg(total);
}

// Compares the type exactly, case included; an empty or unknown type gets the general title at the
// end.
QString formTitle(const QString& packetType) {
    if (packetType == u"lucky") {
        return QStringLiteral("拼手气红包");
    }
    if (packetType == u"normal") {
        return QStringLiteral("普通红包");
    }
    if (packetType == u"exclusive") {
        return QStringLiteral("专属红包");
    }
    return QStringLiteral("发红包");
}
QString sendTo() { return QStringLiteral("发给"); }
QString unitAmount() { return QStringLiteral("单个金额"); }
QString totalAmount() { return QStringLiteral("总金额"); }
QString amountSuffix() { return QStringLiteral("元"); }
QString count() { return QStringLiteral("红包个数"); }
QString countSuffix() { return QStringLiteral("个"); }
QString blessingLabel() { return QStringLiteral("祝福语"); }
QString submit() { return QStringLiteral("塞钱进红包"); }
// States the same 0.01 minimum as amountTooSmall, so a new minimum has to be written into both.
QString unitAmountTooSmall() { return QStringLiteral("单个金额至少 0.01 元"); }
QString amountTooSmall() { return QStringLiteral("金额至少 0.01 元"); }
QString countMissing() { return QStringLiteral("请填写红包个数"); }

QString linkPreviewLoading() { return QStringLiteral("正在获取链接预览…"); }
QString linkPreviewFailed() { return QStringLiteral("链接预览失败"); }
QString tapToRetry() { return QStringLiteral("点击重试"); }
QString closePreview() { return QStringLiteral("关闭预览"); }

} // namespace RedPacketTexts
