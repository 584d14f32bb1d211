// The live readers and models: one table of what each reading rule makes of the values the service may
// send, and the derived values whose rules span several fields, on the manual clock.

#include "live/live_economy_models.h"
#include "live/live_json.h"
#include "live/live_models.h"
#include "live/live_money.h"
#include "live/live_room_models.h"
#include "main/test_registry.h"
#include "utils/async/manual_clock.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <functional>
#include <limits>

namespace {

using Json = nlohmann::ordered_json;

// Flags are compared as text because the expected column of the table is a string. The words match
// the JSON literals, which keeps the rows readable.
QString yesNo(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString orNone(const std::optional<QString>& value) {
    return value ? *value : QStringLiteral("<none>");
}

// The ids keep their order and are joined by a comma without a blank, so [3, 5] becomes "3,5". An
// empty list becomes "", which is what the rows for empty or rejected lists expect.
QString idsText(const QList<qint64>& ids) {
    QStringList parts;
    for (qint64 id : ids) {
        parts.append(QString::number(id));
    }
    return parts.join(u',');
}

// The switch has no default, so a compiler with switch warnings on can point out a role added
// later. Until such a role gets a case here it prints as an empty string, and a row expecting its
// name fails.
QString roleName(LiveRole role) {
    switch (role) {
    case LiveRole::viewer:
        return QStringLiteral("viewer");
    case LiveRole::roomAdmin:
        return QStringLiteral("roomAdmin");
    case LiveRole::host:
        return QStringLiteral("host");
    }
    return QString();
}

QString moneyText(const std::optional<LiveMoney>& money) {
    return money ? QString::number(money->cents) : QStringLiteral("<none>");
}

// What one reader makes of one JSON text, as comparable text; the key names the model and its field.
QString reading(const QString& what, const Json& json) {
    // The table is built on the first call and shared by all rows; the lambdas capture nothing, so
    // no state passes from one row to the next. Keys without a dot mostly read the field "v" of
    // the object, while the dotted ones mostly hand the whole object to a model. A new key here
    // needs at least one row in readsByTheRules_data to be exercised.
    static const QHash<QString, std::function<QString(const Json&)>> readers{
        {"integer", [](const Json& j) { return QString::number(LiveJson::integerAt(j, "v")); }},
        {"decimal", [](const Json& j) { return QString::number(LiveJson::decimalAt(j, "v")); }},
        {"text", [](const Json& j) { return LiveJson::textAt(j, "v"); }},
        {"optionalText", [](const Json& j) { return orNone(LiveJson::optionalTextAt(j, "v")); }},
        {"time",
         [](const Json& j) {
             // The time is converted to UTC before printing, so a row with an explicit offset
             // gives the same text in every time zone the test runs in.
             const std::optional<QDateTime> t = LiveJson::optionalTimeAt(j, "v");
             return t ? t->toUTC().toString(Qt::ISODate) : QStringLiteral("<none>");
         }},
        {"flag", [](const Json& j) { return yesNo(LiveJson::flagAt(j, "v")); }},
        {"money", [](const Json& j) { return QString::number(LiveMoney::fromJsonAt(j, "v").cents); }},
        {"heartbeat",
         [](const Json& j) {
             return QString::number(LiveStartResult::fromJson(j).heartbeatIntervalSeconds);
         }},
        {"card.isLiving", [](const Json& j) { return yesNo(LiveRoomCard::fromJson(j).isLiving); }},
        {"card.host", [](const Json& j) { return LiveRoomCard::fromJson(j).host.displayName(); }},
        {"banner.insertRow",
         [](const Json& j) { return QString::number(LiveBanner::fromJson(j).insertRow); }},
        {"banner.images",
         [](const Json& j) { return QString::number(LiveBanner::fromJson(j).images.size()); }},
        {"banner.openType",
         [](const Json& j) {
             // The reader may drop every picture, and first() must not be called on an empty list,
             // so that case gets its own marker.
             const LiveBanner banner = LiveBanner::fromJson(j);
             return banner.images.isEmpty() ? QStringLiteral("<none>") : banner.images.first().openType;
         }},
        {"room.categoryIds", [](const Json& j) { return idsText(MyLiveRoom::fromJson(j).categoryIds); }},
        {"share.title", [](const Json& j) { return LiveShareInfo::fromJson(j).displayTitle(); }},
        {"share.text", [](const Json& j) { return LiveShareInfo::fromJson(j).shareText(); }},
        {"userCard.isMuted", [](const Json& j) { return yesNo(LiveUserCard::fromJson(j).isMuted); }},
        {"role", [](const Json& j) { return roleName(parseLiveRole(j.value("v", Json()))); }},
        {"detail.role", [](const Json& j) { return roleName(LiveRoomDetail::fromJson(j).myRole); }},
        {"detail.newbie",
         [](const Json& j) {
             const std::optional<LiveRewardGrant> reward = LiveRoomDetail::fromJson(j).newbieReward;
             return reward ? reward->gift.name : QStringLiteral("<none>");
         }},
        {"gift.type",
         [](const Json& j) {
             // A missing "v" is handed on as JSON null. The text is
             // id/name/giftType/animationType. The id is filled in first, then the three strings
             // in a single call, so a percent sign inside a name is not taken for another
             // placeholder.
             const LiveGift gift = LiveGift::fromJson(j.value("v", Json()));
             return QStringLiteral("%1/%2/%3/%4")
                 .arg(gift.id)
                 .arg(gift.name, gift.giftType, gift.animationType);
         }},
        {"giftEvent.count",
         [](const Json& j) {
             // The braces build an event from its name and its data, so the row's JSON is the
             // payload of the event and not a whole message.
             return QString::number(LiveGiftEvent::fromIm({"live_gift", j}).count);
         }},
        {"giftEvent.sender",
         [](const Json& j) {
             return LiveGiftEvent::fromIm({"live_gift", j}).senderName;
         }},
        {"sendResult.balance",
         [](const Json& j) { return moneyText(LiveSendGiftResult::fromJson(j).balance); }},
        {"sendResult.backpack",
         [](const Json& j) {
             const std::optional<qint64> left = LiveSendGiftResult::fromJson(j).backpackQuantity;
             return left ? QString::number(*left) : QStringLiteral("<none>");
         }},
        {"rules.remainingCount",
         [](const Json& j) {
             // No value means that there is no limit, which differs from a limit that is used up
             // and prints "0".
             const std::optional<qint64> left = LiveWithdrawRules::fromJson(j).remainingCount();
             return left ? QString::number(*left) : QStringLiteral("<none>");
         }},
        {"rules.remainingAmount",
         [](const Json& j) { return moneyText(LiveWithdrawRules::fromJson(j).remainingAmount()); }},
        {"account.summary", [](const Json& j) { return LiveWithdrawAccount::fromJson(j).summary(); }},
        {"account.label", [](const Json& j) { return LiveWithdrawAccount::fromJson(j).typeLabel(); }},
        {"order.actual",
         [](const Json& j) { return QString::number(LiveWithdrawOrder::fromJson(j).actualAmount.cents); }},
        {"order.summary", [](const Json& j) { return LiveWithdrawOrder::fromJson(j).accountSummary(); }},
        {"pk.deadline",
         [](const Json& j) {
             // The model turns a remaining time into an absolute moment on the manual clock, so
             // the expected texts are kNowMs plus the remainder.
             const std::optional<qint64> deadline = LivePk::fromJson(j).deadlineMs;
             return deadline ? QString::number(*deadline) : QStringLiteral("<none>");
         }},
        {"pk.inviter",
         [](const Json& j) {
             // The score is a floating-point number and prints in the short general format: 0
             // gives "0" and 1e12 gives "1e+12". The expected texts depend on that format.
             const LivePk pk = LivePk::fromJson(j);
             return QStringLiteral("%1/%2/%3/%4")
                 .arg(pk.inviter.roomId)
                 .arg(pk.inviter.hostId)
                 .arg(pk.inviter.score)
                 .arg(pk.inviter.displayName());
         }},
        {"packet.active", [](const Json& j) { return yesNo(LiveRedPacket::fromJson(j).isActive()); }},
        {"packet.open", [](const Json& j) { return yesNo(LiveRedPacket::fromJson(j).isOpen()); }},
        {"packet.openRemain",
         [](const Json& j) { return QString::number(LiveRedPacket::fromJson(j).openRemainMs()); }},
        {"packet.myAmount", [](const Json& j) { return moneyText(LiveRedPacket::fromJson(j).myAmount); }},
        {"packetRules.delays",
         [](const Json& j) { return idsText(LiveRedPacketRules::fromJson(j).delaySeconds); }},
        {"detail.claims",
         [](const Json& j) {
             // Names are joined in list order, so the row shows both which entries were kept and
             // how an unnamed one is displayed.
             QStringList names;
             for (const LiveRedPacketClaim& claim : LiveRedPacketDetail::fromJson(j).claims) {
                 names.append(claim.displayName());
             }
             return names.join(u',');
         }},
        {"wealth.next",
         [](const Json& j) {
             // The level number is printed rather than the name, so rows can list levels without
             // naming them.
             const std::optional<LiveWealthLevel> next = LiveWealth::fromJson(j).next();
             return next ? QString::number(next->level) : QStringLiteral("<none>");
         }},
        {"wealth.current",
         [](const Json& j) {
             const std::optional<LiveWealthLevel> current = LiveWealth::fromJson(j).current();
             return current ? current->name : QStringLiteral("<none>");
         }},
    };
    // An unknown key gives a text that names it, so a typing error in a row shows up as a readable
    // mismatch instead of dereferencing the end iterator.
    const auto reader = readers.constFind(what);
    return reader == readers.cend() ? QStringLiteral("<no reader %1>").arg(what) : (*reader)(json);
}

// The moment every test starts at, in milliseconds since the epoch: 2023-11-14T22:13:20Z. Tests
// that write a time as text, such as coolingDownFollowsTheClock, depend on this exact second.
constexpr qint64 kNowMs = 1'700'000'000'000;

} // namespace

// Qt Test runs each private slot as a test and pairs a slot with the one of the same name ending
// in _data, which supplies its rows. Around each test and each row it calls init and cleanup, so
// all of them start at kNowMs. The tests build models from JSON, move the clock where time
// matters, and compare what the models then say.
class LiveModelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A fresh clock per row keeps an advance in one test from reaching the next. The _data
    // functions run before this, so they must compute expected times from kNowMs and not from the
    // clock.
    void init() { m_clock = std::make_unique<ScopedManualClock>(kNowMs); }
    // The old clock goes away before the next init makes a new one. Without this, the assignment
    // there would construct the new clock while the old one still lived, and only then destroy the
    // old one.
    void cleanup() { m_clock.reset(); }

    void readsByTheRules_data();
    void readsByTheRules();
    void nonFiniteAndOutOfRangeNumbersReadAsZero();
    void moneyStaysInCents_data();
    void moneyStaysInCents();
    void eventReaders();
    void withdrawAccountWritesItsFieldsInOrder();
    void coolingDownFollowsTheClock();
    void pkScoresKeepTheDeadline();
    void redPacketTimesFollowTheClock();
    void redPacketCopies();

private:
    // Set only while a test runs and null between tests. Tests move time through it, and since
    // time never passes by itself, limits can be checked to the millisecond.
    std::unique_ptr<ScopedManualClock> m_clock;
};

// Each row names a reader, the JSON text to give it and the text expected back. The JSON is kept
// as text so that it goes through the parser, which decides whether a number arrives as signed,
// unsigned or floating point.
void LiveModelsTest::readsByTheRules_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");

    QTest::newRow("integer text") << "integer"
                                  << R"({"v": "12"})"
                                  << "12";
    // Text has to be a whole number to count as an integer: "12.5" gives 0, while the JSON number
    // 12.9 in the next row is cut to 12.
    QTest::newRow("integer fraction text") << "integer"
                                           << R"({"v": "12.5"})"
                                           << "0";
    QTest::newRow("integer truncates") << "integer"
                                       << R"({"v": 12.9})"
                                       << "12";
    // The cut is towards zero. Rounding down would give -13 here.
    QTest::newRow("integer truncates negative") << "integer"
                                                << R"({"v": -12.9})"
                                                << "-12";
    // The value is quoted because a bare 1e400 would already fail in the parser.
    QTest::newRow("integer overflow text") << "integer"
                                           << R"({"v": "1e400"})"
                                           << "0";
    // This is the largest unsigned 64-bit number. Converted straight to a signed one it would
    // become -1, so the reader has to check the range first.
    QTest::newRow("integer above 64 bits") << "integer"
                                           << R"({"v": 18446744073709551615})"
                                           << "0";
    // Converting a floating-point number this large to a 64-bit integer is undefined in C++, so
    // the range check must come before the conversion.
    QTest::newRow("integer float above 64 bits") << "integer"
                                                 << R"({"v": 1e30})"
                                                 << "0";
    // A boolean is not a number for this reader, so true does not become 1.
    QTest::newRow("integer bool") << "integer"
                                  << R"({"v": true})"
                                  << "0";
    QTest::newRow("integer key is camelCase only") << "integer"
                                                   << R"({"V": 3})"
                                                   << "0";
    QTest::newRow("decimal text") << "decimal"
                                  << R"({"v": "30.5"})"
                                  << "30.5";
    // A NaN is unequal even to itself and would spread through every sum it entered, so it is read
    // as 0 like the infinities.
    QTest::newRow("decimal NaN text") << "decimal"
                                      << R"({"v": "NaN"})"
                                      << "0";
    QTest::newRow("decimal inf text") << "decimal"
                                      << R"({"v": "inf"})"
                                      << "0";
    QTest::newRow("decimal overflow text") << "decimal"
                                           << R"({"v": "1e400"})"
                                           << "0";
    QTest::newRow("text of a number") << "text"
                                      << R"({"v": 42})"
                                      << "42";
    // The plain reader returns the text exactly as sent. Trimming is done by the optional reader,
    // whose rows follow.
    QTest::newRow("text not trimmed") << "text"
                                      << R"({"v": " a "})"
                                      << " a ";
    QTest::newRow("text missing") << "text"
                                  << R"({})"
                                  << "";
    QTest::newRow("optional text trimmed") << "optionalText"
                                           << R"({"v": " a "})"
                                           << "a";
    // Trimming comes before the test for emptiness, so blanks alone count as no value.
    QTest::newRow("optional text blank") << "optionalText"
                                         << R"({"v": "  "})"
                                         << "<none>";
    // 09:07 at an offset of +08:00 is 01:07 in UTC. The row covers both the blank used in place of
    // the T and the offset being applied.
    QTest::newRow("time with blank for T, offset") << "time"
                                                   << R"({"v": "2024-03-05 09:07:00+08:00"})"
                                                   << "2024-03-05T01:07:00Z";
    // A date alone means midnight in the local zone, so the expected text is computed on the
    // running machine; a literal would hold in one zone only.
    QTest::newRow("time date only, local")
        << "time"
        << R"({"v": "2024-03-05"})"
        << QDateTime(QDate(2024, 3, 5), QTime(0, 0)).toUTC().toString(Qt::ISODate);
    QTest::newRow("time unparsable") << "time"
                                     << R"({"v": "soon"})"
                                     << "<none>";
    QTest::newRow("flag true") << "flag"
                               << R"({"v": true})"
                               << "true";
    // Only a JSON true sets a flag. The text "true" and the number 1 both leave it off.
    QTest::newRow("flag text true") << "flag"
                                    << R"({"v": "true"})"
                                    << "false";
    QTest::newRow("flag number 1") << "flag"
                                   << R"({"v": 1})"
                                   << "false";

    // The interval is kept between 10 and 60 seconds. Missing, 0 and 5 all give 10, 30 passes
    // unchanged, and 90 is lowered to 60.
    QTest::newRow("heartbeat missing") << "heartbeat"
                                       << R"({})"
                                       << "10";
    QTest::newRow("heartbeat 0") << "heartbeat"
                                 << R"({"heartbeatIntervalSeconds": 0})"
                                 << "10";
    QTest::newRow("heartbeat 5") << "heartbeat"
                                 << R"({"heartbeatIntervalSeconds": 5})"
                                 << "10";
    QTest::newRow("heartbeat 30") << "heartbeat"
                                  << R"({"heartbeatIntervalSeconds": 30})"
                                  << "30";
    QTest::newRow("heartbeat 90") << "heartbeat"
                                  << R"({"heartbeatIntervalSeconds": 90})"
                                  << "60";
    // This flag is on unless a JSON false is sent. The text "false" is not a boolean and leaves
    // the default in place, the reverse of the plain flag reader's default.
    QTest::newRow("living missing") << "card.isLiving"
                                    << R"({})"
                                    << "true";
    QTest::newRow("living false") << "card.isLiving"
                                  << R"({"isLiving": false})"
                                  << "false";
    QTest::newRow("living text false") << "card.isLiving"
                                       << R"({"isLiving": "false"})"
                                       << "true";
    // A null host still gives a host object, with id 0 and no name, and its display name is the
    // prefix followed by that id.
    QTest::newRow("host null") << "card.host"
                               << R"({"host": null})"
                               << "主播0";
    QTest::newRow("host trimmed name") << "card.host"
                                       << R"({"host": {"id": 3, "nickName": " 琪 "}})"
                                       << "琪";
    QTest::newRow("insertRow negative") << "banner.insertRow"
                                        << R"({"insertRow": -3})"
                                        << "0";
    // A picture needs a non-empty imageUrl. The first entry has an empty one, the second has none
    // and the third is not an object, so no picture remains.
    QTest::newRow("banner without pictures") << "banner.images"
                                             << R"({"images": [{"imageUrl": ""}, {"linkUrl": "x"}, 5]})"
                                             << "0";
    QTest::newRow("banner open type default") << "banner.openType"
                                              << R"({"images": [{"imageUrl": "a.png"}]})"
                                              << "inner";
    // Ids must be positive. 3 and "5" are kept, 0 and -1 are dropped, and "x" does not read as a
    // number, so it goes too.
    QTest::newRow("category ids") << "room.categoryIds"
                                  << R"({"categoryIds": [3, "5", 0, -1, "x"]})"
                                  << "3,5";
    // A single value is not wrapped into a list; anything but an array gives no ids.
    QTest::newRow("category ids not a list") << "room.categoryIds"
                                             << R"({"categoryIds": "3"})"
                                             << "";
    // With neither title nor host name the title is still a readable phrase, so the share text
    // never starts from an empty one.
    QTest::newRow("bare share title") << "share.title"
                                      << R"({})"
                                      << "主播的直播间";
    QTest::newRow("share text") << "share.text"
                                << R"({"url": "u", "hostName": "琪", "title": "夜聊"})"
                                << "琪 正在直播「夜聊」，点击进入直播间：u";
    QTest::newRow("muted text true") << "userCard.isMuted"
                                     << R"({"isMuted": "true"})"
                                     << "false";
    // Role names are matched without regard to case, which the "Host" row shows as well.
    QTest::newRow("role upper case") << "role"
                                     << R"({"v": "ROOM_ADMIN"})"
                                     << "roomAdmin";
    // Only the exact names count. An unknown one, like a missing one, falls back to the viewer
    // role and so never grants more.
    QTest::newRow("role admin") << "role"
                                << R"({"v": "admin"})"
                                << "viewer";
    QTest::newRow("role host") << "role"
                               << R"({"v": "Host"})"
                               << "host";
    QTest::newRow("role missing") << "role"
                                  << R"({})"
                                  << "viewer";
    QTest::newRow("detail role") << "detail.role"
                                 << R"({"myRole": "room_admin"})"
                                 << "roomAdmin";
    QTest::newRow("detail newbie reward") << "detail.newbie"
                                          << R"({"newbieReward": {"gift": {"name": "玫瑰"}}})"
                                          << "玫瑰";
    // An array is not accepted as a reward, so the optional stays empty instead of holding a
    // reward with default fields.
    QTest::newRow("detail newbie not an object") << "detail.newbie"
                                                 << R"({"newbieReward": [1]})"
                                                 << "<none>";

    QTest::newRow("gift defaults") << "gift.type"
                                   << R"({"v": {"id": 1, "name": "心"}})"
                                   << "1/心/normal/none";
    // A value that is not an object gives the same gift as an empty object: id 0, no name and the
    // two default types.
    QTest::newRow("gift not an object") << "gift.type"
                                        << R"({"v": 5})"
                                        << "0//normal/none";
    // A gift event stands for at least one gift, so 0 and a missing count both become 1. A count
    // sent as text is still read, as "3" shows.
    QTest::newRow("gift count 0") << "giftEvent.count"
                                  << R"({"count": 0})"
                                  << "1";
    QTest::newRow("gift count missing") << "giftEvent.count"
                                        << R"({})"
                                        << "1";
    QTest::newRow("gift count 3") << "giftEvent.count"
                                  << R"({"count": "3"})"
                                  << "3";
    // An empty name is replaced by the user prefix and the sender id, so the line on screen always
    // names somebody.
    QTest::newRow("gift sender unnamed") << "giftEvent.sender"
                                         << R"({"senderId": 42, "senderName": ""})"
                                         << "用户42";
    QTest::newRow("send result without balance") << "sendResult.balance"
                                                 << R"({})"
                                                 << "<none>";
    // Null and missing both mean that no balance was sent. The next row sends 0, which is a real
    // balance and must stay apart from them.
    QTest::newRow("send result null balance") << "sendResult.balance"
                                              << R"({"balance": null})"
                                              << "<none>";
    QTest::newRow("send result zero balance") << "sendResult.balance"
                                              << R"({"balance": 0})"
                                              << "0";
    QTest::newRow("send result without backpack") << "sendResult.backpack"
                                                  << R"({})"
                                                  << "<none>";
    // 5 allowed less 7 used would be -2; the result stops at 0.
    QTest::newRow("rules over the count") << "rules.remainingCount"
                                          << R"({"dailyCount": 5, "todayCount": 7})"
                                          << "0";
    // A daily limit of 0 means unlimited. Reading it as nothing left would turn the rule into its
    // opposite.
    QTest::newRow("rules no count limit") << "rules.remainingCount"
                                          << R"({"dailyCount": 0})"
                                          << "<none>";
    // 100 less 30.5 leaves 69.5, which is 6950 cents.
    QTest::newRow("rules remaining amount") << "rules.remainingAmount"
                                            << R"({"dailyAmount": 100, "todayAmount": 30.5})"
                                            << "6950";
    QTest::newRow("rules no amount limit") << "rules.remainingAmount"
                                           << R"({"dailyAmount": 0})"
                                           << "<none>";
    // Up to 8 characters the number is shown whole, since its first four and last four would
    // reveal all of it anyway.
    QTest::newRow("account 8 characters") << "account.summary"
                                          << R"({"accountType": "wechat", "accountNo": "12345678"})"
                                          << "12345678";
    // From 9 characters on, only the first four and the last four are shown. Here just the 5 is
    // hidden, and the mask has the same width whatever the length.
    QTest::newRow("account 9 characters") << "account.summary"
                                          << R"({"accountType": "wechat", "accountNo": "123456789"})"
                                          << "1234 **** 6789";
    // Without an account number the QR code stands in for it, as a fixed phrase and not as its
    // address.
    QTest::newRow("account QR only") << "account.summary"
                                     << R"({"accountType": "alipay", "qrCodeUrl": "q.png"})"
                                     << "收款二维码";
    QTest::newRow("bank account")
        << "account.summary"
        << R"({"accountType": "bank", "bankName": "招行", "accountNo": "6222000011112222"})"
        << "招行 · 6222 **** 2222";
    // For crypto the network takes the place of the bank part, and a bankName sent along is
    // ignored.
    QTest::newRow("crypto account") << "account.summary"
                                    << R"({"accountType": "crypto", "network": "TRC20", "bankName": "x"})"
                                    << "TRC20";
    // The bank name is shown for bank accounts and left out for other types. The account number
    // has three characters and so is not masked.
    QTest::newRow("other type has no bank part")
        << "account.summary"
        << R"({"accountType": "paypal", "bankName": "x", "accountNo": "a@b"})"
        << "a@b";
    // A type without a label of its own shows its raw name, so a type the service adds later is
    // still readable.
    QTest::newRow("other type label") << "account.label"
                                      << R"({"accountType": "paypal"})"
                                      << "paypal";
    QTest::newRow("bank label") << "account.label"
                                << R"({"accountType": "bank"})"
                                << "银行卡";
    QTest::newRow("order actual missing") << "order.actual"
                                          << R"({"amount": 12.5})"
                                          << "1250";
    // Null counts as missing: the actual amount then falls back to the requested 12.5, which is
    // 1250 cents.
    QTest::newRow("order actual null") << "order.actual"
                                       << R"({"amount": 12.5, "actualAmount": null})"
                                       << "1250";
    QTest::newRow("order actual given") << "order.actual"
                                        << R"({"amount": 12.5, "actualAmount": 12.37})"
                                        << "1237";
    // An order's summary does not fall back to the QR phrase, unlike an account with the same
    // fields.
    QTest::newRow("order without number") << "order.summary"
                                          << R"({"accountType": "alipay", "qrCodeUrl": "q.png"})"
                                          << "";

    const QString now = QString::number(kNowMs);
    // A remainder of 0 gives no deadline at all, not one that lies at the present moment.
    QTest::newRow("pk fight 0") << "pk.deadline"
                                << R"({"status": 2, "fightRemainMs": 0})"
                                << "<none>";
    // A status without a running phase has no deadline, even if a remainder is sent with it.
    QTest::newRow("pk status 4") << "pk.deadline"
                                 << R"({"status": 4, "fightRemainMs": 500})"
                                 << "<none>";
    QTest::newRow("pk fight") << "pk.deadline"
                              << R"({"status": 2, "fightRemainMs": 500})" << QString::number(kNowMs + 500);
    // The status chooses which remainder counts: inviteRemainMs for 1, fightRemainMs for 2 and
    // punishRemainMs for 3. Here 9000 is used and 500 ignored.
    QTest::newRow("pk invite ignores fight")
        << "pk.deadline"
        << R"({"status": 1, "fightRemainMs": 500, "inviteRemainMs": 9000})" << QString::number(kNowMs + 9000);
    QTest::newRow("pk punish") << "pk.deadline"
                               << R"({"status": 3, "punishRemainMs": "60000"})"
                               << QString::number(kNowMs + 60000);
    // Times and scores near the limits of their types are bounded before any sum.
    QTest::newRow("pk fight at the 64-bit limit")
        << "pk.deadline" << R"({"status": 2, "fightRemainMs": 9223372036854775807})"
        << QString::number(kNowMs + 366LL * 24 * 3600 * 1000);
    // The score is capped at 1e12. The inviter has no ids or name, so the other parts show their
    // defaults.
    QTest::newRow("pk absurd scores") << "pk.inviter"
                                      << R"({"status": 2, "inviter": {"score": 1e300}})"
                                      << "0/0/1e+12/主播0";
    // Scores have a lower bound of 0 as well.
    QTest::newRow("pk negative score") << "pk.inviter"
                                       << R"({"status": 2, "inviter": {"score": -7}})"
                                       << "0/0/0/主播0";
    // The remainder is cut to 366 days, which is 31622400000 ms. The LL suffix makes the product
    // 64-bit; in a 32-bit int it would overflow.
    QTest::newRow("packet opens at the 64-bit limit")
        << "packet.openRemain" << R"({"openRemainMs": 9223372036854775807})"
        << QString::number(366LL * 24 * 3600 * 1000);
    // Status and remaining count would both allow an active packet, so the result rests on the
    // expiry alone. A hugely negative remainder has to read as long past and must not wrap round
    // into the future.
    QTest::newRow("packet expired at the 64-bit limit")
        << "packet.active" << R"({"status": 1, "remainCount": 3, "expireRemainMs": -9223372036854775807})"
        << "false";
    QTest::newRow("pk without inviter") << "pk.inviter"
                                        << R"({"status": 2})"
                                        << "0/0/0/主播0";
    // A packet without an expiry is not active. The open delay works the other way: without one
    // the packet is open at once, as a later row shows.
    QTest::newRow("packet without expiry") << "packet.active"
                                           << R"({"status": 1, "remainCount": 3})"
                                           << "false";
    QTest::newRow("packet active") << "packet.active"
                                   << R"({"status": 1, "remainCount": 3, "expireRemainMs": 1000})"
                                   << "true";
    // Status, shares left and expiry must all hold; this row differs from the active one only in
    // the share count.
    QTest::newRow("packet no shares left") << "packet.active"
                                           << R"({"status": 1, "remainCount": 0, "expireRemainMs": 1000})"
                                           << "false";
    QTest::newRow("packet without open delay") << "packet.open"
                                               << R"({})"
                                               << "true";
    QTest::newRow("packet negative open remain") << "packet.openRemain"
                                                 << R"({"openRemainMs": -5000})"
                                                 << "0";
    QTest::newRow("packet my amount null") << "packet.myAmount"
                                           << R"({"myAmount": null})"
                                           << "<none>";
    // An amount of 0 is a result of its own and stays apart from null, which means no amount is
    // known.
    QTest::newRow("packet my amount 0") << "packet.myAmount"
                                        << R"({"myAmount": 0})"
                                        << "0";
    // An empty list that was sent is respected. Only a missing one is replaced by the default
    // delays, as the next row shows.
    QTest::newRow("delays empty") << "packetRules.delays"
                                  << R"({"delaySeconds": []})"
                                  << "";
    QTest::newRow("delays missing") << "packetRules.delays"
                                    << R"({})"
                                    << "0,60,180,300";
    // Unlike the category ids, delays are not filtered by sign: 0 and -5 stay, and "30" is read as
    // a number.
    QTest::newRow("delays keep zero and negative") << "packetRules.delays"
                                                   << R"({"delaySeconds": [0, -5, "30"]})"
                                                   << "0,-5,30";
    // The bare 7 is not an object and is skipped. The claim without a name shows the user prefix
    // and its player id.
    QTest::newRow("claims skip numbers")
        << "detail.claims"
        << R"({"claims": [{"playerId": 2}, 7, {"playerId": 3, "nickName": "柏"}]})"
        << "用户2,柏";
    // The next level needs a minAmount strictly above the amount. 500 has already reached level 2,
    // so nothing follows.
    QTest::newRow("wealth next none at the top")
        << "wealth.next"
        << R"({"amount": 500, "levels": [{"level": 1, "minAmount": 0}, {"level": 2, "minAmount": 500}]})"
        << "<none>";
    // The first level in list order that lies above the amount wins. For 10 that is level 3 at
    // 900, although level 2 at 100 is nearer, so the model neither sorts the list nor looks for
    // the smallest step.
    QTest::newRow("wealth next in list order")
        << "wealth.next"
        << R"({"amount": 10, "levels": [{"level": 3, "minAmount": 900}, {"level": 2, "minAmount": 100}]})"
        << "3";
    // The current level is found by its number in the list. Level 0 has no entry there, so there
    // is no current level.
    QTest::newRow("wealth current of level 0") << "wealth.current"
                                               << R"({"level": 0, "levels": [{"level": 1, "name": "一"}]})"
                                               << "<none>";
    QTest::newRow("wealth current") << "wealth.current"
                                    << R"({"level": 1, "levels": [{"level": 1, "name": "一"}]})"
                                    << "一";
}

// One body serves every row of the table. The JSON is converted to a std::string as UTF-8, which
// the parser requires, and malformed text in a row makes the parser throw instead of reaching a
// reader.
void LiveModelsTest::readsByTheRules() {
    QFETCH(QString, what);
    QFETCH(QString, json);
    QFETCH(QString, expected);
    QCOMPARE(reading(what, Json::parse(json.toStdString())), expected);
}

void LiveModelsTest::nonFiniteAndOutOfRangeNumbersReadAsZero() {
    // The service's parser refuses 1e400 in a body; such values only reach readers from data built in code.
    const Json values = Json{{"inf", std::numeric_limits<double>::infinity()},
                             {"nan", std::numeric_limits<double>::quiet_NaN()},
                             {"big", 1e300}};
    // 1e300 is finite but fits neither a 64-bit integer nor 64-bit cents, so it gives 0 here. As a
    // decimal it would be a valid value, which is why the decimal checks below take only the other
    // two.
    for (const char* key : {"inf", "nan", "big"}) {
        QCOMPARE(LiveJson::integerAt(values, key), qint64(0));
        QCOMPARE(LiveMoney::fromJsonAt(values, key).cents, qint64(0));
    }
    QCOMPARE(LiveJson::decimalAt(values, "inf"), 0.0);
    QCOMPARE(LiveJson::decimalAt(values, "nan"), 0.0);
    // The event's own accessors must follow the same rules as the free readers, since event data
    // reaches the models through them.
    const LiveImEvent event(QStringLiteral("live_pk_score"), values);
    QCOMPARE(event.number("inf"), 0.0);
    QCOMPARE(event.integer("nan"), qint64(0));
}

// Amounts are given as JSON text and compared as whole cents. The cast to qint64 in each row
// matters, because Qt Test checks that a value has exactly the type of its column.
void LiveModelsTest::moneyStaysInCents_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<qint64>("cents");

    QTest::newRow("numeric text") << R"("12.50")" << qint64(1250);
    QTest::newRow("whole number") << "3" << qint64(300);
    // In binary 1.005 is slightly less than written, so multiplying by 100 and rounding would give
    // 100. The expected 101 needs the decimal digits themselves to be rounded.
    QTest::newRow("half cent of a text rounds away") << R"("1.005")" << qint64(101);
    // A JSON number has already become a double here, and it must still round like its shortest
    // written form, 1.005, and not like its exact binary value.
    QTest::newRow("half cent of a number rounds as written") << "1.005" << qint64(101);
    // The sign applies to the whole amount, even when the part before the point is zero.
    QTest::newRow("negative") << R"("-0.05")" << qint64(-5);
    QTest::newRow("blanks around") << R"(" 7.1 ")" << qint64(710);
    QTest::newRow("exponent") << R"("1.5e2")" << qint64(15000);
    // The whole text has to be a number. Reading just its leading digits would turn this into 1200
    // cents.
    QTest::newRow("garbage") << R"("12元")" << qint64(0);
    QTest::newRow("bool") << "true" << qint64(0);
    // This is 9223372036854775808 cents, one more than a signed 64-bit number can hold.
    QTest::newRow("beyond 64-bit cents") << R"("92233720368547758.08")" << qint64(0);
    // The number itself fits into 64 bits, but a hundred times as many cents do not, so the range
    // has to be checked on the cents.
    QTest::newRow("huge integer") << "9223372036854775807" << qint64(0);
}

// Here the value itself is passed, not an object with a key as in the table of readers, so any
// JSON type can be tried directly.
void LiveModelsTest::moneyStaysInCents() {
    QFETCH(QString, json);
    QFETCH(qint64, cents);
    QCOMPARE(LiveMoney::fromJson(Json::parse(json.toStdString())).cents, cents);
}

void LiveModelsTest::eventReaders() {
    // Data that is not an object is replaced by an empty one, so the accessors find missing keys
    // and return their defaults.
    const LiveImEvent notAMap(QStringLiteral("live_gift"), Json::array({1, 2}));
    QVERIFY(notAMap.data().is_object() && notAMap.data().empty());

    // The payload mixes numbers and numeric text on purpose: ids, count and level come in
    // different forms and must read alike.
    const LiveImEvent event(QStringLiteral("live_gift"), Json{{"giftLogId", 77},
                                                              {"senderId", "10002"},
                                                              {"senderName", "柏文"},
                                                              {"giftId", "3"},
                                                              {"giftName", "火箭"},
                                                              {"giftType", "luxury"},
                                                              {"animationType", "svga"},
                                                              {"animationUrl", "live/rocket.svga"},
                                                              {"count", 2.7},
                                                              {"comboId", " "},
                                                              {"senderLevel", "4"},
                                                              {"levelUp", true}});
    QCOMPARE(event.str("giftLogId"), QStringLiteral("77"));
    // The same field gives 2.7 as a number and 2 as an integer; the event keeps the raw value and
    // each accessor applies its own rule.
    QCOMPARE(event.number("count"), 2.7);
    QCOMPARE(event.integer("count"), qint64(2));
    // The event is flat, so the nested gift is put together from giftId, giftName and the other
    // gift fields that stand beside the sender's.
    const LiveGiftEvent gift = LiveGiftEvent::fromIm(event);
    QCOMPARE(gift.giftLogId, QStringLiteral("77"));
    QCOMPARE(gift.gift.id, qint64(3));
    QVERIFY(gift.gift.isLuxury());
    // The event carries no price, so the gift's price stays at zero cents.
    QCOMPARE(gift.gift.price.cents, qint64(0));
    QCOMPARE(gift.count, qint64(2));
    // A comboId of one blank counts as none; otherwise unrelated gifts could appear to share a
    // combo.
    QVERIFY(!gift.comboId);
    QCOMPARE(gift.senderLevel, qint64(4));
    QVERIFY(gift.levelUp);

    // The player is taken from targetId and not from coHostId, and the status is the second
    // argument, since the event does not hold one.
    const LiveCoHost guest = LiveCoHost::fromEvent(
        {QStringLiteral("live_cohost_accept"), Json{{"coHostId", 5}, {"targetId", "10003"}}}, 2);
    QCOMPARE(guest.playerId, qint64(10003));
    QCOMPARE(guest.status, qint64(2));
    QCOMPARE(guest.displayName(), QStringLiteral("用户10003"));

    // The fields are filled by position, so this list must follow the order of the struct.
    // Swapping two members of the same type there would still compile and put values in the wrong
    // place.
    LiveChatMessage line{QStringLiteral("m1"),
                         LiveChatKind::chat,
                         QStringLiteral("hi"),
                         QStringLiteral("7"),
                         QStringLiteral("ann"),
                         std::nullopt,
                         0,
                         0};
    // withLevel returns a message that differs in its level; the text and id are checked to show
    // that the rest is carried over.
    const LiveChatMessage raised = line.withLevel(6);
    QCOMPARE(raised.wealthLevel, qint64(6));
    QCOMPARE(raised.text, line.text);
    QCOMPARE(raised.id, line.id);
}

// The body is compared as text, which checks the order of the keys as well as their values. This
// works because ordered_json keeps insertion order, where the plain json type would sort the keys.
void LiveModelsTest::withdrawAccountWritesItsFieldsInOrder() {
    LiveWithdrawAccount account;
    account.accountType = QStringLiteral("bank");
    account.accountNo = QStringLiteral("6222");
    account.bankName = QStringLiteral("招行");
    account.qrCodeUrl = QStringLiteral("q.png");
    account.isDefault = true;
    // The time is set but does not appear in the expected body: toJson leaves it out. The network
    // is never set and is left out too, while an id of 0 is written.
    account.availableTime = QDateTime::fromMSecsSinceEpoch(kNowMs);
    const Json written = account.toJson();
    QCOMPARE(
        QString::fromStdString(written.dump()),
        QStringLiteral(
            R"({"id":0,"accountType":"bank","accountNo":"6222","bankName":"招行","qrCodeUrl":"q.png","isDefault":true})"));
    // Read back, the same account writes the same body.
    QVERIFY(LiveWithdrawAccount::fromJson(written).toJson() == written);
}

// The model keeps the moment and asks the clock on each call, so one unchanged account gives
// different answers as time moves.
void LiveModelsTest::coolingDownFollowsTheClock() {
    const LiveWithdrawAccount account = LiveWithdrawAccount::fromJson(
        Json{{"availableTime", "2023-11-14T22:13:21Z"}}); // one second after now
    QVERIFY(account.isCoolingDown());
    // This lands exactly on the available time, and the account is ready at that very millisecond,
    // not one later.
    m_clock->clock().advance(1000);
    QVERIFY(!account.isCoolingDown());
    // An account without an available time is not cooling down.
    QVERIFY(!LiveWithdrawAccount::fromJson(Json::object()).isCoolingDown());
}

// A score update brings no times, so the copy must keep the deadline it was given when the data
// was read.
void LiveModelsTest::pkScoresKeepTheDeadline() {
    const LivePk pk = LivePk::fromJson(Json{{"pkId", 9},
                                            {"status", 2},
                                            {"fightRemainMs", 30000},
                                            {"inviter", {{"hostId", 1}, {"score", 10}}},
                                            {"invitee", {{"hostId", 2}, {"nickName", "艺琳"}}}});
    // Time has to pass before the update. If withScores worked the deadline out again from the
    // 30000 ms, the result would be kNowMs + 35000, and without this step that mistake would go
    // unnoticed.
    m_clock->clock().advance(5000);
    const LivePk scored = pk.withScores(120.5, 80);
    QCOMPARE(scored.deadlineMs, std::optional<qint64>(kNowMs + 30000));
    QCOMPARE(scored.status, qint64(2));
    QCOMPARE(scored.inviter.score, 120.5);
    QCOMPARE(scored.invitee.score, 80.0);
    // The names and ids of both sides survive the update; only the scores are replaced.
    QCOMPARE(scored.invitee.displayName(), QStringLiteral("艺琳"));
    QVERIFY(scored.isBattle());
}

void LiveModelsTest::redPacketTimesFollowTheClock() {
    // Both remainders are counted from the moment of reading: the packet opens at kNowMs + 60000
    // and expires at kNowMs + 600000.
    const LiveRedPacket packet = LiveRedPacket::fromJson(Json{{"packetId", 4},
                                                              {"status", 1},
                                                              {"remainCount", 2},
                                                              {"openRemainMs", 60000},
                                                              {"expireRemainMs", 600000}});
    QVERIFY(packet.isActive());
    QVERIFY(!packet.isOpen());
    QCOMPARE(packet.openRemainMs(), qint64(60000));
    // One millisecond before opening the packet must still be closed; the single step below then
    // reaches the limit itself, where it is open.
    m_clock->clock().advance(59999);
    QVERIFY(!packet.isOpen());
    m_clock->clock().advance(1);
    QVERIFY(packet.isOpen());
    QCOMPARE(packet.openRemainMs(), qint64(0));
    // 59999 + 1 + 540000 makes 600000, so the clock stands exactly at the expiry, and from that
    // moment the packet is no longer active.
    m_clock->clock().advance(540000);
    QVERIFY(!packet.isActive());
}

void LiveModelsTest::redPacketCopies() {
    const LiveRedPacket packet = LiveRedPacket::fromJson(
        Json{{"packetId", 4}, {"status", 1}, {"remainCount", 2}, {"myAmount", "1.20"}, {"senderId", 8}});
    // A copy without changes equals the original, so no field is lost on the way. Comparing whole
    // packets also covers fields that this test does not name.
    QVERIFY(packet.copyWith() == packet);
    QCOMPARE(packet.displaySender(), QStringLiteral("用户8"));
    // Only the fields named in the braces change. The amount was not named, so the 1.20 read from
    // text stays at 120 cents.
    const LiveRedPacket claimed = packet.copyWith({.claimedByMe = true});
    QVERIFY(claimed.claimedByMe);
    QCOMPARE(claimed.myAmount, std::optional<LiveMoney>(LiveMoney::fromCents(120)));
    // A remaining count of 0 is a real change and must not be taken for a field left unset.
    // Designated fields have to be listed in the order the struct declares them.
    const LiveRedPacket ended = packet.copyWith({.status = 3, .remainCount = 0});
    QCOMPARE(ended.status, qint64(3));
    QCOMPARE(ended.remainCount, qint64(0));
    QCOMPARE(ended.packetId, packet.packetId);
}

// The class with Q_OBJECT is defined in a .cpp, so the code generated for it has to be included at
// the end of this same file, after the class definition.
PELORA_TEST_MAIN(LiveModelsTest)
#include "live_models_test.moc"
