#pragma once

#include <QString>

// Texts of red packets, link cards and link-card drafts. They exist in Chinese only and are shown in both
// languages; the service's grab answers go through localizeRedPacketGrabMessage instead.
namespace RedPacketTexts {

// Cards and the open sheet.
QString defaultBlessing();
QString claimed();
QString finished();
QString expired();
QString viewPacket();
QString sentTo(const QString& name); // "发给 " + name
QString exclusivePacket();
QString myPacket();
QString sentYouPacket();
QString open();
QString viewClaims();
QString viewDetails();
QString missingData();
QString invalidPacket();
QString tooLate();
QString packetExpired();
QString cannotClaim();
QString grabFailed();
QString yuan(double amount); // "¥" and two decimals

// The claim list.
QString detailTitle();
QString packet();
QString someone();
QString bestLuck();
QString allClaimed(int claimed, int total);
QString partlyClaimed(int claimed, int total);

// The send form.
QString formTitle(const QString& packetType);
QString sendTo();
QString unitAmount();
QString totalAmount();
QString amountSuffix();
QString count();
QString countSuffix();
QString blessingLabel();
QString submit();
QString unitAmountTooSmall();
QString amountTooSmall();
QString countMissing();

// Link cards and drafts.
QString linkPreviewLoading();
QString linkPreviewFailed();
QString tapToRetry();
QString closePreview();

} // namespace RedPacketTexts
