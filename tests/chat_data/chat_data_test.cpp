/*
 * Checks how the chat models and hub helpers turn loosely typed JSON into values, how those values
 * are written back, and what is derived from them. Most tests come in pairs: a slot ending in
 * _data fills a table, and the slot of the same name runs once per row and fetches the columns by
 * name. They share the preferences store, settings and upload provider that initTestCase installs,
 * so avatar tests can expect addresses under that provider's base. Tests that depend on the
 * current time put a manual clock in place first. Written forms are mostly compared as dumped text
 * or key lists, which makes key order part of the check.
 */
#include "main/test_registry.h"
#include "models/chat_label.h"
#include "models/chat_list_filter.h"
#include "models/chat_room.h"
#include "models/chat_signalr_handlers.h"
#include "models/community_model.h"
#include "models/disband_result.h"
#include "models/linkable_group.h"
#include "models/me_group_nickname.h"
#include "models/message_model.h"
#include "models/profile_friend_context.h"
#include "models/upload_config.h"
#include "platform/preferences.h"
#include "settings/settings_service.h"
#include "support/in_memory_preferences.h"
#include "utils/async/manual_clock.h"

#include "support/run_task.h"
#include "support/shared_metatypes.h"

#include <QSet>
#include <QTest>

#include <nlohmann/json.hpp>

#include <unordered_set>

using Json = nlohmann::ordered_json;

// Test table columns are stored by meta-type, so this lets buildLocation_data keep a whole context
// object in a column.
Q_DECLARE_METATYPE(ProfileFriendContext)

// Fixtures with raw JSON follow the class: moc stops at some raw string literals.
class ChatDataTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds tests through the private slots, so a test missing from this section does not
    // run. initTestCase runs once before the others and cleanupTestCase once after them. A slot
    // ending in _data is not a test itself: it is called before the slot it is named after, and
    // the two names must match exactly.
    void initTestCase();
    void cleanupTestCase();

    // ---- Messages ----
    void envelopeFill_data();
    void envelopeFill();
    void linkCardFallback_data();
    void linkCardFallback();
    void messageFlags_data();
    void messageFlags();
    void messageTimestamp_data();
    void messageTimestamp();
    void missingTimestampIsStable();
    void isMe_data();
    void isMe();
    void idsAndSender();
    void senderAvatar_data();
    void senderAvatar();
    void messageMedia_data();
    void messageMedia();
    void linkCardReader_data();
    void linkCardReader();
    void redPacketReader_data();
    void redPacketReader();
    void redPacketDerived_data();
    void redPacketDerived();
    void messageWrittenForm();
    void messageCopyWith();

    // ---- Hub payloads ----
    void normalizeIncomingData_data();
    void normalizeIncomingData();
    void pickString_data();
    void pickString();
    void parseBool_data();
    void parseBool();
    void parseInt_data();
    void parseInt();
    void parseTimestamp_data();
    void parseTimestamp();
    void parseMessageType_data();
    void parseMessageType();
    void hubMedia();
    void hubLinkCard();
    void isMediaAssetReady_data();
    void isMediaAssetReady();

    // ---- Rooms, labels, filters, profile context ----
    void roomReader();
    void roomPin_data();
    void roomPin();
    void roomType_data();
    void roomType();
    void roomTime_data();
    void roomTime();
    void roomDerived_data();
    void roomDerived();
    void roomWrittenFormReadsBack();
    void roomCopyWith();
    void labels();
    void filterSelection();
    void buildLocation_data();
    void buildLocation();
    void fromUriReadsBack();
    void sceneFromQuery_data();
    void sceneFromQuery();
    void groupEnums();

    // ---- Communities ----
    void communityDetailDefaults();
    void communityFlags_data();
    void communityFlags();
    void communityIntegers_data();
    void communityIntegers();
    void communityAvatar();
    void communityWrittenFormReadsBack();
    void disbandResults_data();
    void disbandResults();
    void linkableGroup();
};

namespace {

// Differs from every fixed time used in the tables, so a result taken from the clock cannot pass
// for one read from the payload.
constexpr qint64 kNow = 1'700'000'123'456;

// Json is ordered_json, so objects keep the key order of the text, which the written-form checks
// rely on. Malformed text throws, so a mistyped fixture stops its test instead of giving an empty
// value.
Json parse(const char* text) {
    return Json::parse(text);
}

// Reads as user 1 unless told otherwise. The user id comes from outside the JSON and decides isMe,
// so tests that look at isMe pass their own.
ChatMessage read(const Json& json, qint64 currentUserId = 1) {
    return ChatMessage::fromJson(json, currentUserId);
}

// Gives an absent string a visible marker, so that one QString column can tell "absent" from
// "present but empty" and a failed comparison shows which it was.
QString text(const std::optional<QString>& value) {
    return value.value_or(QStringLiteral("<none>"));
}

// Lists the keys in stored order, so comparing the result with a list checks both which keys are
// written and where they stand. Pass an object: key() throws on the elements of an array.
QStringList keysOf(const Json& object) {
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    return keys;
}

} // namespace

// Installs the in-memory store first, then resets and initialises the settings service, and saves
// the upload configuration last. Keep this order when adding setup, so that each step finds the
// one before it done.
void ChatDataTest::initTestCase() {
    Preferences::setInstance(std::make_shared<InMemoryPreferences>());
    SettingsService::instance().resetForTests();
    runTask(SettingsService::instance().init());
    runTask(UploadConfig::saveRawResult(parse(
        R"({ "providers": [{"key": "cdn", "enabled": true, "publicBaseUrl": "https://cdn.example.com/media/"}] })")));
}

// Undoes the setup in reverse: the settings service is reset while a store is still set, and then
// the store is taken away. Both are process-wide, so leftovers would reach whatever test class
// runs next in the same process.
void ChatDataTest::cleanupTestCase() {
    SettingsService::instance().resetForTests();
    Preferences::setInstance(nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Messages

void ChatDataTest::envelopeFill_data() {
    // In these rows the message's text is itself JSON. When it is an object with a usable media,
    // card or packet, that part fills the message, and the envelope's type and text may replace
    // the message's own. When nothing usable is found, type and text stay as they were.
    QTest::addColumn<Json>("json");
    QTest::addColumn<MessageType>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mediaPath"); // "" for none
    QTest::addColumn<QString>("cardUrl");   // "" for none
    QTest::addColumn<qint64>("packetId");   // 0 for none

    // Puts the envelope in as dumped text, so the reader has to parse it a second time. The outer
    // type is "text" by default; rows that pass another type show when the envelope's type does
    // not win.
    const auto message = [](const Json& envelope, const char* type = "text") {
        return Json{{"id", 1}, {"type", type}, {"text", envelope.dump()}};
    };
    // The plain case: the outer type "text" becomes image, the text becomes "caption", and the
    // relative path "image/a.png" gains a leading slash.
    const Json imageEnvelope{{"type", "image"}, {"media", {{"path", "image/a.png"}}}, {"text", "caption"}};
    QTest::newRow("image envelope, relative path, its text")
        << message(imageEnvelope) << MessageType::image << "caption"
        << "/image/a.png"
        << "" << qint64(0);

    // Only the envelope's text is blank here. Type and media are still taken from it, but a blank
    // is no replacement text, so the message keeps the whole JSON as its text.
    Json noText = imageEnvelope;
    noText["text"] = "  ";
    QTest::newRow("blank envelope text keeps the JSON text")
        << message(noText) << MessageType::image << QString::fromStdString(noText.dump()) << "/image/a.png"
        << "" << qint64(0);

    // Two rules in one row: envelope keys are also read in PascalCase, and an envelope typed
    // "text" does not push the outer type "file" aside. The envelope has no text of its own, so
    // the JSON stays as the text.
    const Json textTyped{{"Type", "text"}, {"Media", {{"Path", "/f/x.bin"}}}};
    QTest::newRow("text-typed envelope fills media, type stays")
        << message(textTyped, "file") << MessageType::file << QString::fromStdString(textTyped.dump())
        << "/f/x.bin"
        << "" << qint64(0);

    // The message has media of its own, so the envelope changes nothing: its "/env.mp4", its video
    // type and its text "env" are all passed over, and the raw JSON remains the message text.
    Json own = message(Json{{"type", "video"}, {"media", {{"path", "/env.mp4"}}}, {"text", "env"}}, "image");
    own["media"] = {{"path", "https://cdn.example.com/own.png"}};
    QTest::newRow("own media is not replaced, nor the text")
        << own << MessageType::image << QString::fromStdString(own["text"].get<std::string>())
        << "https://cdn.example.com/own.png"
        << "" << qint64(0);

    // The card may sit under the snake_case key "link_card" as well as under "linkCard", which the
    // next row uses. Its address is trimmed before it is kept.
    const Json card{
        {"type", "link_card"}, {"link_card", {{"linkUrl", " https://ex.com/p "}}}, {"text", "see"}};
    QTest::newRow("link card envelope") << message(card) << MessageType::linkCard << "see"
                                        << ""
                                        << "https://ex.com/p" << qint64(0);

    // A card whose address is blank counts as no part at all. The envelope's type and its text
    // "see" are then ignored too, and the message stays a text message showing the JSON.
    const Json blankCard{{"type", "link_card"}, {"linkCard", {{"linkUrl", "  "}}}, {"text", "see"}};
    QTest::newRow("card without address is dropped")
        << message(blankCard) << MessageType::text << QString::fromStdString(blankCard.dump()) << ""
        << "" << qint64(0);

    // The packet is found under its PascalCase key, and its id, given as the text "77", is read as
    // the number 77.
    const Json packet{{"type", "red_packet"}, {"RedPacket", {{"packetId", "77"}}}, {"text", "best wishes"}};
    QTest::newRow("red packet envelope") << message(packet) << MessageType::redPacket << "best wishes"
                                         << ""
                                         << "" << qint64(77);

    // The packet is a string instead of a map, so it is dropped. With no part taken, the
    // envelope's text "x" is not used either.
    const Json packetAsText{{"type", "text"}, {"redPacket", "not a map"}, {"text", "x"}};
    QTest::newRow("red packet that is no map")
        << message(packetAsText) << MessageType::text << QString::fromStdString(packetAsText.dump()) << ""
        << "" << qint64(0);

    // Blanks and line breaks around the object do not hide it: the text is still recognised as an
    // envelope.
    QTest::newRow("envelope with blanks around")
        << Json{{"type", "text"}, {"text", "  " + imageEnvelope.dump() + "\n"}} << MessageType::image
        << "caption"
        << "/image/a.png"
        << "" << qint64(0);
    // Text that merely looks like an object must not make the reader fail. It stays as written,
    // and the missing type reads as text.
    QTest::newRow("braces but no JSON") << Json{{"text", "{not json}"}} << MessageType::text << "{not json}"
                                        << ""
                                        << "" << qint64(0);
    // The list holds a map with a media path, yet it is left as plain text, since an envelope has
    // to be an object at the top level.
    QTest::newRow("a JSON list is no envelope") << Json{{"text", "[{\"media\":{\"path\":\"/a\"}}]"}}
                                                << MessageType::text << "[{\"media\":{\"path\":\"/a\"}}]"
                                                << ""
                                                << "" << qint64(0);
}

void ChatDataTest::envelopeFill() {
    QFETCH(Json, json);
    QFETCH(MessageType, type);
    QFETCH(QString, text);
    QFETCH(QString, mediaPath);
    QFETCH(QString, cardUrl);
    QFETCH(qint64, packetId);

    const ChatMessage message = read(json);
    QCOMPARE(message.type, type);
    QCOMPARE(message.text, text);
    // An absent part is turned into an empty string, or zero for the packet below, to match the
    // markers used in the columns.
    QCOMPARE(message.media ? message.media->path : QString(), mediaPath);
    QCOMPARE(message.linkCard ? message.linkCard->linkUrl : QString(), cardUrl);
    QCOMPARE(message.redPacket ? message.redPacket->packetId : 0, packetId);
}

void ChatDataTest::linkCardFallback_data() {
    // A link card message that has no usable card gets one built from its own trimmed text. The
    // rows also fix where that stops: a blank text, and any message of another type.
    QTest::addColumn<Json>("json");
    QTest::addColumn<QString>("cardUrl"); // "" for no card

    QTest::newRow("single address with blanks")
        << Json{{"type", "link_card"}, {"text", "  https://ex.com/a  "}} << "https://ex.com/a";
    // "LinkCard" and "link_card" name the same type, because letter case and underscores do not
    // count.
    QTest::newRow("any letter case of the type")
        << Json{{"type", "LinkCard"}, {"text", "https://ex.com"}} << "https://ex.com";
    QTest::newRow("blank text gives no card") << Json{{"type", "link_card"}, {"text", "   "}} << "";
    // The text is a perfectly good address here, but the fallback depends on the message type and
    // not on what the text looks like.
    QTest::newRow("text message never gets a card")
        << Json{{"type", "text"}, {"text", "https://ex.com"}} << "";
    // The given card has a blank address and is dropped as a whole. The new card comes from the
    // text alone, so the title "T" is lost with the old one.
    QTest::newRow("dropped card falls back to the text")
        << Json{{"type", "link_card"},
                {"linkCard", {{"linkUrl", " "}, {"title", "T"}}},
                {"text", "https://ex.com/b"}}
        << "https://ex.com/b";
}

void ChatDataTest::linkCardFallback() {
    QFETCH(Json, json);
    QFETCH(QString, cardUrl);

    const ChatMessage message = read(json);
    // Compared with what parseType gives for the type alone: building a card, or failing to build
    // one, must not change the type. The blank-text row is therefore still a link card, just
    // without a payload.
    QCOMPARE(message.type, ChatMessage::parseType(json["type"]));
    if (cardUrl.isEmpty()) {
        QVERIFY(!message.linkCard);
        return;
    }
    QVERIFY(message.linkCard);
    // Every field but the address stays at its default. Unlike LinkCardPayload::fromJson, which
    // takes a host from the address, the fallback leaves sourceHost empty, and this comparison
    // would fail if it were filled in.
    LinkCardPayload expected;
    expected.linkUrl = cardUrl;
    QCOMPARE(*message.linkCard, expected); // pending, no host, title, picture or description
}

void ChatDataTest::messageFlags_data() {
    QTest::addColumn<Json>("value");   // null: the key is left out
    QTest::addColumn<int>("expected"); // -1 none, 0 false, 1 true

    // Text counts as true here just when it spells "true", ignoring case and outer blanks, so "1"
    // is false. This differs from the hub's parseBool and from the room pin, which both accept the
    // text "1".
    QTest::newRow("text 1") << Json("1") << 0;
    QTest::newRow("number 1") << Json(1) << 1;
    QTest::newRow("number 0") << Json(0) << 0;
    // Any number other than zero is true. The fraction makes sure the value is not cut to an
    // integer first, which would turn 0.5 into 0.
    QTest::newRow("number 0.5") << Json(0.5) << 1;
    QTest::newRow("TRUE with blank") << Json("TRUE ") << 1;
    QTest::newRow("text false") << Json("false") << 0;
    QTest::newRow("boolean") << Json(true) << 1;
    QTest::newRow("missing") << Json() << -1;
}

void ChatDataTest::messageFlags() {
    QFETCH(Json, value);
    QFETCH(int, expected);

    Json json{{"id", 1}};
    // A null in the table means the key is left out, which has to give "not known" instead of
    // false.
    if (!value.is_null()) {
        // One flag is set through its camelCase key and the other through its PascalCase key, so
        // each row covers both spellings.
        json["isRead"] = value;
        json["IsRecalled"] = value;
    }
    const ChatMessage message = read(json);
    // Folds the three states of an optional flag into one int, matching the coding of the expected
    // column.
    const auto asInt = [](const std::optional<bool>& flag) { return flag ? int(*flag) : -1; };
    QCOMPARE(asInt(message.isRead), expected);
    QCOMPARE(asInt(message.isRecalled), expected);
}

void ChatDataTest::messageTimestamp_data() {
    // A message time can be milliseconds, as a number or as digits, or ISO text. A value that is
    // present but unreadable gives the epoch, not the current time, so reading the same payload
    // again gives the same result.
    QTest::addColumn<Json>("value");
    QTest::addColumn<qint64>("epochMs");

    QTest::newRow("integer milliseconds") << Json(1'700'000'000'123LL) << qint64(1'700'000'000'123LL);
    QTest::newRow("digits as text") << Json("1700000000123") << qint64(1'700'000'000'123LL);
    QTest::newRow("digits with blanks") << Json(" 1700000000123 ") << qint64(1'700'000'000'123LL);
    QTest::newRow("ISO with Z") << Json("2024-03-01T10:20:30.456Z") << qint64(1'709'288'430'456LL);
    // 18:20:30 at +08:00 is 10:20:30 UTC, the same second as in the row before, but without its
    // 456 milliseconds.
    QTest::newRow("ISO with offset") << Json("2024-03-01T18:20:30+08:00") << qint64(1'709'288'430'000LL);
    // The fraction is cut to milliseconds and not rounded: .456789 gives 456, where rounding would
    // give 457. A blank in place of the T is accepted as well.
    QTest::newRow("ISO with microseconds")
        << Json("2024-03-01 10:20:30.456789Z") << qint64(1'709'288'430'456LL);
    QTest::newRow("unreadable text: the epoch") << Json("yesterday") << qint64(0);
    // The number itself reads fine but is too large to be accepted as a time, so it ends up like
    // unreadable text.
    QTest::newRow("beyond a date-time: the epoch") << Json(9'000'000'000'000'000LL) << qint64(0);
    QTest::newRow("a map: the epoch") << Json::object() << qint64(0);
}

void ChatDataTest::messageTimestamp() {
    QFETCH(Json, value);
    QFETCH(qint64, epochMs);

    // With the clock held at kNow, a reader that fell back to the current time would return that
    // value instead of the expected 0.
    const ScopedManualClock clock(kNow);
    const ChatMessage message = read(Json{{"id", 1}, {"timestamp", value}});
    QCOMPARE(message.timestamp.toMSecsSinceEpoch(), epochMs);
    // The instant is compared in milliseconds and holds on any machine; the representation has to
    // be local time whatever form the input had.
    QCOMPARE(message.timestamp.timeSpec(), Qt::LocalTime);
}

void ChatDataTest::missingTimestampIsStable() {
    // Reading the same payload at two different times must give the same message, or a reload reorders it.
    const Json json{{"id", 9}, {"text", "hi"}};
    ScopedManualClock clock(kNow);
    const ChatMessage first = read(json);
    // Moves the clock by a minute between the two reads. A reader that stamped messages with the
    // current time would give timestamps 60,000 ms apart, and the comparison below would fail.
    clock->advance(60'000);
    const ChatMessage second = read(json);
    QCOMPARE(first, second);
    // Also rules out that both reads happened to use the current time, which the equality check
    // alone would not show if the clock had stood still.
    QVERIFY(first.timestamp.toMSecsSinceEpoch() != clock->nowMs());
    // And the written form reads back to the same time.
    QCOMPARE(read(first.toJson()).timestamp, first.timestamp);
}

void ChatDataTest::isMe_data() {
    // A message is the user's own when both ids are equal and greater than zero. A missing or
    // unreadable sender id reads as 0, so without the second condition a session with user id 0
    // would own all such messages.
    QTest::addColumn<Json>("senderId");
    QTest::addColumn<qint64>("currentUserId");
    QTest::addColumn<bool>("isMe");

    QTest::newRow("same id") << Json(5) << qint64(5) << true;
    QTest::newRow("same id as text") << Json("5") << qint64(5) << true;
    QTest::newRow("other id") << Json(6) << qint64(5) << false;
    QTest::newRow("both zero") << Json(0) << qint64(0) << false;
    QTest::newRow("no sender, no user") << Json() << qint64(0) << false;
    QTest::newRow("unreadable sender, no user") << Json("abc") << qint64(0) << false;
    // Equality is not enough for negative ids either.
    QTest::newRow("same negative id") << Json(-3) << qint64(-3) << false;
}

void ChatDataTest::isMe() {
    QFETCH(Json, senderId);
    QFETCH(qint64, currentUserId);
    QFETCH(bool, isMe);

    Json json{{"id", 1}};
    // A null row leaves the key out altogether, to stand for a message without a sender.
    if (!senderId.is_null()) {
        json["SenderId"] = senderId;
    }
    QCOMPARE(ChatMessage::fromJson(json, currentUserId).isMe, isMe);
}

void ChatDataTest::idsAndSender() {
    // Shows how differently the fields treat their input: numbers become text for id, toId 9.7 is
    // cut to 9, and text and senderName keep their outer blanks, while the client message id does
    // not.
    const ChatMessage message = read(parse(
        R"({"Id": 1234, "clientMessageId": "  ", "ClientMessageId": "ignored", "text": "  spaced  ",
            "senderId": "8", "toId": 9.7, "senderName": "  Ann  "})"));
    QCOMPARE(message.id, QStringLiteral("1234"));
    QVERIFY(!message.clientMessageId); // blank is none, and the PascalCase key is not consulted
    QCOMPARE(message.text, QStringLiteral("  spaced  "));
    QCOMPARE(message.senderId, 8);
    QCOMPARE(message.toId, 9);
    QCOMPARE(text(message.senderName), QStringLiteral("  Ann  "));

    // A usable client message id is trimmed before it is kept, so " c-1 " and "c-1" are the same
    // id.
    const ChatMessage trimmed = read(Json{{"clientMessageId", " c-1 "}});
    QCOMPARE(text(trimmed.clientMessageId), QStringLiteral("c-1"));
}

void ChatDataTest::senderAvatar_data() {
    // The avatar is settled in two steps: a media reference that resolves to an address wins;
    // otherwise the plain value is kept if it is a web or file address. What is left, such as a
    // bare relative path, gives no avatar.
    QTest::addColumn<Json>("json");
    QTest::addColumn<QString>("avatar");

    QTest::newRow("relative path alone is dropped") << Json{{"senderAvatar", "HeadImg/a.png"}} << "<none>";
    QTest::newRow("web address kept, trimmed")
        << Json{{"senderAvatar", " https://x.example/a.png "}} << "https://x.example/a.png";
    QTest::newRow("file address kept") << Json{{"senderAvatar", "file:///tmp/a.png"}} << "file:///tmp/a.png";
    QTest::newRow("other scheme dropped") << Json{{"senderAvatar", "ftp://x.example/a.png"}} << "<none>";
    // The reference resolves through provider "cdn", so the path is appended to that provider's
    // base and the older plain address is ignored.
    QTest::newRow("media wins over the address")
        << Json{{"senderAvatar", "https://old.example/a.png"},
                {"senderAvatarMedia", {{"path", "HeadImg/a.png"}, {"providerKey", "cdn"}}}}
        << "https://cdn.example.com/media/HeadImg/a.png";
    // The reference may also arrive as JSON text under a PascalCase key. The expected b.png shows
    // that it was parsed and used, since the plain value names a.png.
    QTest::newRow("media as JSON text")
        << Json{{"senderAvatar", "HeadImg/a.png"},
                {"SenderAvatarMedia", R"({"path": "HeadImg/b.png", "providerKey": "cdn"})"}}
        << "https://cdn.example.com/media/HeadImg/b.png";
    // Without a providerKey there is no base to resolve the path against. The reference does not
    // block the plain address, which is used instead.
    QTest::newRow("unresolvable media falls back to the address")
        << Json{{"senderAvatar", "https://x.example/a.png"},
                {"senderAvatarMedia", {{"path", "HeadImg/a.png"}}}}
        << "https://x.example/a.png";
}

void ChatDataTest::senderAvatar() {
    QFETCH(Json, json);
    QFETCH(QString, avatar);
    QCOMPARE(text(read(json).senderAvatar), avatar);
}

void ChatDataTest::messageMedia_data() {
    QTest::addColumn<Json>("media");
    QTest::addColumn<Json>("written"); // the media's written form; null when the part is absent

    // The path is trimmed first and then given a leading slash, so " image/a.png " becomes
    // "/image/a.png". Full addresses, as in the next row, are left without one.
    QTest::newRow("relative path gets a slash")
        << Json{{"path", " image/a.png "}} << Json{{"path", "/image/a.png"}};
    QTest::newRow("full address unchanged")
        << Json{{"Path", "https://x.example/v.mp4"}} << Json{{"path", "https://x.example/v.mp4"}};
    // The path decides whether there is media at all; a file name alone does not keep it.
    QTest::newRow("blank path: no media") << Json{{"path", "  "}, {"fileName", "a.png"}} << Json();
    QTest::newRow("no path: no media") << Json{{"fileName", "a.png"}} << Json();
    QTest::newRow("not a map: no media") << Json("image/a.png") << Json();
    // Numbers may come as text ("12", "2048") or with a fraction that is cut (1500.9 to 1500). In
    // bytes, the entry "x" is dropped and 2.9 becomes 2, giving 1, 2, 255. An empty thumbnailPath
    // is kept as an empty string and not turned into none.
    QTest::newRow("every field, read tolerantly")
        << Json{{"path", "/v/a.mp4"},     {"thumbnailPath", ""}, {"PosterPath", "/v/p.jpg"},
                {"providerKey", " cdn "}, {"assetId", "12"},     {"processStatus", "ready"},
                {"fileName", "a.mp4"},    {"fileSize", "2048"},  {"mimeType", "video/mp4"},
                {"aspectRatio", 1.5},     {"duration", 1500.9},  {"bytes", Json::array({1, "x", 2.9, 255})}}
        << Json{{"path", "/v/a.mp4"},   {"thumbnailPath", ""}, {"posterPath", "/v/p.jpg"},
                {"providerKey", "cdn"}, {"assetId", 12},       {"processStatus", "ready"},
                {"fileName", "a.mp4"},  {"fileSize", 2048},    {"mimeType", "video/mp4"},
                {"aspectRatio", 1.5},   {"duration", 1500},    {"bytes", Json::array({1, 2, 255})}};
    // aspectRatio and duration need real numbers: "1.5" and "300" are refused, although fileSize
    // and assetId accept digits as text. Bytes must be a list, and a blank provider key counts as
    // none. Unread fields are left out of the written form, so the path alone remains.
    QTest::newRow("unreadable numbers are none")
        << Json{{"path", "/a"},    {"aspectRatio", "1.5"}, {"duration", "300"}, {"fileSize", "big"},
                {"assetId", true}, {"providerKey", "  "},  {"bytes", "AQID"}}
        << Json{{"path", "/a"}};
}

void ChatDataTest::messageMedia() {
    QFETCH(Json, media);
    QFETCH(Json, written);

    // The media sits under the PascalCase key, so each row also covers that spelling.
    const ChatMessage message = read(Json{{"type", "image"}, {"Media", media}});
    QCOMPARE(message.type, MessageType::image); // the type stays even without media
    if (written.is_null()) {
        QVERIFY(!message.media);
        return;
    }
    QVERIFY(message.media);
    // Comparing dumps checks the key order and shows both JSON texts when the test fails.
    QCOMPARE(QString::fromStdString(message.media->toJson().dump()), QString::fromStdString(written.dump()));
}

void ChatDataTest::linkCardReader_data() {
    QTest::addColumn<Json>("json");
    QTest::addColumn<Json>("written");

    QTest::newRow("host from the address, status ERROR")
        << Json{{"linkUrl", " https://news.example.com/a?b=1 "}, {"status", "ERROR"}}
        << Json{{"linkUrl", "https://news.example.com/a?b=1"},
                {"sourceHost", "news.example.com"},
                {"status", "failed"}};
    // A given host is kept even though the address has another one. The blank "desc" does not end
    // the search here: "Description" is tried next and supplies "D". That is unlike
    // clientMessageId, where a blank stops the lookup.
    QTest::newRow("given host wins, description fallback, success")
        << Json{{"LinkUrl", "https://a.example"},
                {"SourceHost", " Example "},
                {"Title", " T "},
                {"desc", "  "},
                {"Description", " D "},
                {"imageUrl", "https://a.example/i.png"},
                {"status", " Success "}}
        << Json{{"title", "T"},
                {"desc", "D"},
                {"imageUrl", "https://a.example/i.png"},
                {"linkUrl", "https://a.example"},
                {"sourceHost", "Example"},
                {"status", "success"}};
    // The address is kept although no host can be found in it; sourceHost is then left out of the
    // written form.
    QTest::newRow("fail, no host in the address")
        << Json{{"linkUrl", "not an address"}, {"status", "fail"}}
        << Json{{"linkUrl", "not an address"}, {"status", "failed"}};
    // A status that is not recognised is treated as pending. The card reader itself accepts a
    // missing address and writes it as an empty string; dropping such cards is up to its callers.
    QTest::newRow("unknown status is pending")
        << Json{{"status", "done"}} << Json{{"linkUrl", ""}, {"status", "pending"}};
}

void ChatDataTest::linkCardReader() {
    QFETCH(Json, json);
    QFETCH(Json, written);
    const LinkCardPayload card = LinkCardPayload::fromJson(json);
    QCOMPARE(QString::fromStdString(card.toJson().dump()), QString::fromStdString(written.dump()));
    // Reading the written form must give an equal card. This catches a status or host that is
    // written in a form the reader would take differently.
    QCOMPARE(LinkCardPayload::fromJson(card.toJson()), card);
}

void ChatDataTest::redPacketReader_data() {
    QTest::addColumn<Json>("json");
    QTest::addColumn<Json>("written");

    // The values of an empty payload. These fields are written even when nothing was given, while
    // blessing, coverStyle, targetPlayerName and myAmount appear once they are set.
    QTest::newRow("defaults") << Json::object() << Json{{"packetId", 0},       {"packetType", "direct"},
                                                        {"scene", "friend"},   {"totalAmount", 0.0},
                                                        {"totalCount", 0},     {"remainCount", 0},
                                                        {"targetPlayerId", 0}, {"status", "pending"},
                                                        {"claimedByMe", false}};
    // The blank "packetType" ends the lookup, so the type falls back to "direct" and "lucky" is
    // not used. The text "true" does not count as claimed. An amount that is present but
    // unreadable becomes 0.0, whereas a missing one stays absent.
    QTest::newRow("PascalCase and texts")
        << Json{{"PacketId", "42"},         {"packetType", "  "},     {"PacketType", "lucky"},
                {"Scene", " group "},       {"blessing", " luck "},   {"totalAmount", "12.5"},
                {"TotalCount", "3"},        {"remainCount", 2.7},     {"targetPlayerId", "x"},
                {"targetPlayerName", "  "}, {"status", " finished "}, {"claimedByMe", "true"},
                {"myAmount", "abc"}}
        << Json{{"packetId", 42},       {"packetType", "direct"}, {"scene", "group"}, {"blessing", "luck"},
                {"totalAmount", 12.5},  {"totalCount", 3},        {"remainCount", 2}, {"targetPlayerId", 0},
                {"status", "finished"}, {"claimedByMe", false},   {"myAmount", 0.0}};
    // With no camelCase "packetType" in the payload, the PascalCase key is consulted and gives
    // "exclusive".
    QTest::newRow("PascalCase PacketType, claimed")
        << Json{{"PacketType", "exclusive"}, {"ClaimedByMe", true}, {"MyAmount", 1.25},
                {"coverStyle", "gold"},      {"targetPlayerId", 7}, {"TargetPlayerName", "Bo"}}
        << Json{{"packetId", 0},        {"packetType", "exclusive"}, {"scene", "friend"},
                {"coverStyle", "gold"}, {"totalAmount", 0.0},        {"totalCount", 0},
                {"remainCount", 0},     {"targetPlayerId", 7},       {"targetPlayerName", "Bo"},
                {"status", "pending"},  {"claimedByMe", true},       {"myAmount", 1.25}};
}

void ChatDataTest::redPacketReader() {
    QFETCH(Json, json);
    QFETCH(Json, written);
    const RedPacketPayload packet = RedPacketPayload::fromJson(json);
    QCOMPARE(QString::fromStdString(packet.toJson().dump()), QString::fromStdString(written.dump()));
    // The defaults filled in on the first read are now present in the JSON, and reading them must
    // not change anything further.
    QCOMPARE(RedPacketPayload::fromJson(packet.toJson()), packet);
}

void ChatDataTest::redPacketDerived_data() {
    // A packet can be opened when it is not claimed, not finished and not expired. Each blocking
    // reason has a row of its own, so a condition dropped from canOpen shows up by name.
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("claimed");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<bool>("canOpen");

    QTest::newRow("pending") << "pending" << false << false << false << true;
    QTest::newRow("claimed") << "pending" << true << false << false << false;
    QTest::newRow("finished") << "finished" << false << true << false << false;
    QTest::newRow("expired") << "expired" << false << false << true << false;
    // Refunded has no flag of its own: it counts as expired, and so it cannot be opened.
    QTest::newRow("refunded") << "refunded" << false << false << true << false;
    // An unknown status blocks nothing, so the packet can still be opened. A new blocking status
    // therefore has to be added to the derived checks explicitly.
    QTest::newRow("unknown state") << "paused" << false << false << false << true;
}

void ChatDataTest::redPacketDerived() {
    QFETCH(QString, status);
    QFETCH(bool, claimed);
    QFETCH(bool, finished);
    QFETCH(bool, expired);
    QFETCH(bool, canOpen);

    // Status and claim are set through copyWith on a packet that was read first. The isExclusive
    // check below then also shows that copyWith keeps the fields it is not given.
    const RedPacketPayload packet = RedPacketPayload::fromJson(Json{{"packetType", "exclusive"}})
                                        .copyWith({.status = status, .claimedByMe = claimed});
    QVERIFY(packet.isExclusive());
    QCOMPARE(packet.isFinished(), finished);
    QCOMPARE(packet.isExpired(), expired);
    QCOMPARE(packet.canOpen(), canOpen);
}

void ChatDataTest::messageWrittenForm() {
    const Json full = parse(R"({
        "id": "88", "clientMessageId": "c-88", "text": "look", "timestamp": 1700000000123,
        "senderId": 5, "toId": 6, "senderName": "Ann", "senderAvatar": "https://x.example/a.png",
        "senderAvatarMedia": {"path": "HeadImg/a.png", "providerKey": "cdn", "fileName": null, "fileSize": 10, "mimeType": null},
        "type": "image", "media": {"path": "/image/a.png", "processStatus": 2, "duration": 30},
        "linkCard": {"linkUrl": "https://ex.com", "sourceHost": "ex.com", "status": "success"},
        "redPacket": {"packetId": 3}, "isRecalled": false, "isRead": true})");
    // Read as user 5, the sender of the message, so that isMe is true and takes part in what
    // follows.
    const ChatMessage message = read(full, 5);
    QVERIFY(message.isMe);
    const Json written = message.toJson();
    // The keys must come in this fixed order, whatever order or spelling the payload had.
    QCOMPARE(keysOf(written), (QStringList{"id", "clientMessageId", "text", "timestamp", "senderId", "toId",
                                           "senderName", "senderAvatar", "senderAvatarMedia", "type", "media",
                                           "linkCard", "redPacket", "isRecalled", "isRead"}));
    QCOMPARE(QString::fromStdString(written["senderAvatar"].get<std::string>()),
             QStringLiteral("https://cdn.example.com/media/HeadImg/a.png"));
    QCOMPARE(written["timestamp"].get<qint64>(), 1'700'000'000'123LL);
    // The same user id has to be passed again, because isMe is worked out anew from senderId on
    // each read.
    QCOMPARE(read(written, 5), message);

    // Absent parts are left out, and isMe is never written.
    const ChatMessage bare = read(Json{{"id", 1}, {"timestamp", 5}, {"type", "red_packet"}});
    // Text and both ids are written even though the payload lacks them. The type stays
    // "red_packet" without a packet, in the same snake_case spelling that the reader accepts.
    QCOMPARE(keysOf(bare.toJson()), (QStringList{"id", "text", "timestamp", "senderId", "toId", "type"}));
    QCOMPARE(QString::fromStdString(bare.toJson()["type"].get<std::string>()), QStringLiteral("red_packet"));
}

void ChatDataTest::messageCopyWith() {
    const ChatMessage original = read(Json{{"id", "local_c1"},
                                           {"clientMessageId", "c1"},
                                           {"text", "hi"},
                                           {"senderName", "Ann"},
                                           {"timestamp", 10}});
    // Swaps a local id for another one and sets the read flag. Fields that are not named in the
    // initialiser keep the values of the original.
    const ChatMessage acked = original.copyWith({.id = QStringLiteral("501"), .isRead = true});
    QCOMPARE(acked.id, QStringLiteral("501"));
    QCOMPARE(acked.isRead, std::optional<bool>(true));
    // An empty optional means "not given", so copyWith cannot take a flag back to unknown. The id
    // is changed in the same call to show that the call still has an effect.
    QCOMPARE(acked.copyWith({.id = QStringLiteral("local_c1"), .isRead = std::nullopt}).isRead,
             std::optional<bool>(true)); // nothing given, nothing cleared
    QCOMPARE(acked.senderName, original.senderName);
    QCOMPARE(acked.timestamp, original.timestamp);
    // A blank client message id is never held.
    QCOMPARE(text(original.copyWith({.clientMessageId = QStringLiteral("  ")}).clientMessageId),
             QStringLiteral("c1"));
}

// ---------------------------------------------------------------------------------------------------------
// Hub payloads

void ChatDataTest::normalizeIncomingData_data() {
    // A hub argument is usable when it is an object or a list that holds one. If the object wraps
    // a map under "data" or "Data", that map's entries are copied over the outer ones and the
    // wrapper itself stays.
    QTest::addColumn<Json>("value");
    QTest::addColumn<Json>("expected"); // null for none

    QTest::newRow("object") << Json{{"a", 1}} << Json{{"a", 1}};
    QTest::newRow("list holding an object") << Json::array({Json{{"a", 1}}, "x"}) << Json{{"a", 1}};
    QTest::newRow("empty list") << Json::array() << Json();
    QTest::newRow("list of texts") << Json::array({"a", "b"}) << Json();
    // Text is not parsed, even when it holds a valid object.
    QTest::newRow("text") << Json("{\"a\":1}") << Json();
    QTest::newRow("number") << Json(3) << Json();
    QTest::newRow("null") << Json() << Json();
    // Overwritten keys keep their place and new ones go to the end: messageId changes from 4 to 5
    // in first position, while roomId is added after z.
    QTest::newRow("inner Data wins, stays present")
        << Json{{"messageId", 4}, {"Data", {{"messageId", 5}, {"roomId", 9}}}, {"z", 1}}
        << Json{{"messageId", 5}, {"Data", {{"messageId", 5}, {"roomId", 9}}}, {"z", 1}, {"roomId", 9}};
    // A wrapper has to be a map already. JSON text inside it is not opened, so the outer messageId
    // 4 stands.
    QTest::newRow("data as JSON text is left alone") << Json{{"data", "{\"messageId\":5}"}, {"messageId", 4}}
                                                     << Json{{"data", "{\"messageId\":5}"}, {"messageId", 4}};
    // Where both spellings occur, the one that comes first in the object is merged and the other
    // is left as an ordinary entry. Here that is "Data", so k becomes "upper".
    QTest::newRow("first of data and Data in key order")
        << Json{{"Data", {{"k", "upper"}}}, {"data", {{"k", "lower"}}}}
        << Json{{"Data", {{"k", "upper"}}}, {"data", {{"k", "lower"}}}, {"k", "upper"}};
    // The search ends at the first spelling found. As "data" is a number, nothing is merged,
    // although "Data" further on would be a usable map.
    QTest::newRow("first of data and Data, no map: unchanged")
        << Json{{"data", 1}, {"Data", {{"k", "upper"}}}} << Json{{"data", 1}, {"Data", {{"k", "upper"}}}};
    // Both steps apply in turn: the object is taken out of the list, and then its inner map is
    // merged into it.
    QTest::newRow("list with a wrapped object")
        << Json::array({Json{{"data", {{"id", 2}}}}}) << Json{{"data", {{"id", 2}}}, {"id", 2}};
}

void ChatDataTest::normalizeIncomingData() {
    QFETCH(Json, value);
    QFETCH(Json, expected);
    const std::optional<Json> normalized = ChatSignalRHandlers::normalizeIncomingData(value);
    if (expected.is_null()) {
        QVERIFY(!normalized);
        return;
    }
    QVERIFY(normalized);
    QCOMPARE(QString::fromStdString(normalized->dump()),
             QString::fromStdString(expected.dump())); // order too
}

void ChatDataTest::pickString_data() {
    // The first key that is present and not null decides. A blank value ends the search with none,
    // while null counts as missing and lets the second key be tried.
    QTest::addColumn<Json>("map");
    QTest::addColumn<QString>("expected");

    // The value comes back with its blanks; trimming is left to whoever uses it.
    QTest::newRow("first key") << Json{{"path", " /a "}, {"Path", "/b"}} << " /a ";
    QTest::newRow("blank first key stops") << Json{{"path", "   "}, {"Path", "/b"}} << "<none>";
    QTest::newRow("null first key falls through") << Json{{"path", nullptr}, {"Path", "/b"}} << "/b";
    QTest::newRow("number as text") << Json{{"Path", 12}} << "12";
    QTest::newRow("neither") << Json{{"other", "x"}} << "<none>";
}

void ChatDataTest::pickString() {
    QFETCH(Json, map);
    QFETCH(QString, expected);
    QCOMPARE(text(ChatSignalRHandlers::pickString(map, "path", "Path")), expected);
}

void ChatDataTest::parseBool_data() {
    // The hub's reading of flags is wider than the one for stored messages: the texts "1" and
    // "yes" are true here, and both are false in messageFlags.
    QTest::addColumn<Json>("value");
    QTest::addColumn<bool>("expected");

    for (const char* yes : {"yes", "YES", " Yes ", "1", "true", "True"}) {
        QTest::addRow("text %s", yes) << Json(yes) << true;
    }
    QTest::newRow("1") << Json(1) << true;
    QTest::newRow("-1") << Json(-1) << true;
    QTest::newRow("0.5") << Json(0.5) << true;
    QTest::newRow("true") << Json(true) << true;
    // Near misses such as "y" and "on" are refused, so the accepted words are just those in the
    // list above.
    for (const char* no : {"y", "no", "0", "false", "", "on"}) {
        QTest::addRow("text '%s'", no) << Json(no) << false;
    }
    QTest::newRow("0") << Json(0) << false;
    QTest::newRow("false") << Json(false) << false;
    QTest::newRow("none") << Json() << false;
    QTest::newRow("map") << Json::object() << false;
}

void ChatDataTest::parseBool() {
    QFETCH(Json, value);
    QFETCH(bool, expected);
    QCOMPARE(ChatSignalRHandlers::parseBool(value), expected);
}

void ChatDataTest::parseInt_data() {
    // Numbers lose their fraction, but text must be a whole integer. What cannot be read gives 0,
    // so a caller cannot tell a real 0 from an unreadable value.
    QTest::addColumn<Json>("value");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("text 42") << Json("42") << qint64(42);
    QTest::newRow("42.9") << Json(42.9) << qint64(42);
    // The fraction is cut towards zero: rounding down would give -43.
    QTest::newRow("-42.9") << Json(-42.9) << qint64(-42);
    QTest::newRow("decimal fraction text") << Json("4.5") << qint64(0);
    // This is 2^53 + 1, which a double cannot hold. The row fails if the integer takes a detour
    // through a floating-point value on its way.
    QTest::newRow("large") << Json(9'007'199'254'740'993LL) << qint64(9'007'199'254'740'993LL);
    QTest::newRow("boolean") << Json(true) << qint64(0);
    QTest::newRow("none") << Json() << qint64(0);
    // Converting a double that does not fit into an integer is undefined in C++, so the range has
    // to be checked before the conversion. Values outside it give 0.
    QTest::newRow("beyond 64 bits") << Json(1e30) << qint64(0);
}

void ChatDataTest::parseInt() {
    QFETCH(Json, value);
    QFETCH(qint64, expected);
    QCOMPARE(ChatSignalRHandlers::parseInt(value), expected);
}

void ChatDataTest::parseTimestamp_data() {
    // The hub reader takes positive milliseconds and falls back to the current time for everything
    // else. That is the opposite of the message reader, which falls back to the epoch.
    QTest::addColumn<Json>("value");
    QTest::addColumn<qint64>("epochMs");

    QTest::newRow("0 is now") << Json(0) << kNow;
    QTest::newRow("-5 is now") << Json(-5) << kNow;
    QTest::newRow("none is now") << Json() << kNow;
    // ISO text, which the message reader understands, is not parsed here and counts as unreadable.
    QTest::newRow("ISO text is now") << Json("2024-03-01T10:20:30Z") << kNow;
    QTest::newRow("beyond a date-time is now") << Json(9'000'000'000'000'000LL) << kNow;
    // The smallest value that is taken as a time; 0 and below mean now.
    QTest::newRow("1") << Json(1) << qint64(1);
    QTest::newRow("digits as text") << Json("1700000000999") << qint64(1'700'000'000'999LL);
}

void ChatDataTest::parseTimestamp() {
    QFETCH(Json, value);
    QFETCH(qint64, epochMs);
    // Held still so that "now" can be compared exactly; with a running clock the result could
    // differ from kNow by some milliseconds.
    const ScopedManualClock clock(kNow);
    const QDateTime time = ChatSignalRHandlers::parseTimestamp(value);
    QCOMPARE(time.toMSecsSinceEpoch(), epochMs);
    QCOMPARE(time.timeSpec(), Qt::LocalTime);
}

void ChatDataTest::parseMessageType_data() {
    // Names are matched after dropping underscores and ignoring case, which is why "RED_PACKET"
    // and "redPacket" mean the same. Values that are unknown, absent or not text give the text
    // type, so a new kind of message still shows as text.
    QTest::addColumn<Json>("value");
    QTest::addColumn<MessageType>("expected");

    QTest::newRow("red_packet") << Json("red_packet") << MessageType::redPacket;
    QTest::newRow("RED_PACKET") << Json("RED_PACKET") << MessageType::redPacket;
    QTest::newRow("redPacket") << Json("redPacket") << MessageType::redPacket;
    QTest::newRow("Link_Card") << Json("Link_Card") << MessageType::linkCard;
    QTest::newRow("VIDEO") << Json("VIDEO") << MessageType::video;
    QTest::newRow("audio") << Json("audio") << MessageType::audio;
    QTest::newRow("file") << Json("file") << MessageType::file;
    // Underscores do not count wherever they stand, so even this odd spelling is an image.
    QTest::newRow("im_age") << Json("im_age") << MessageType::image;
    QTest::newRow("sticker") << Json("sticker") << MessageType::text;
    QTest::newRow("number") << Json(2) << MessageType::text;
    QTest::newRow("none") << Json() << MessageType::text;
}

void ChatDataTest::parseMessageType() {
    QFETCH(Json, value);
    QFETCH(MessageType, expected);
    QCOMPARE(ChatSignalRHandlers::parseMessageType(value), expected);
    // Both entry points must agree, or the same message would get a different type depending on
    // whether it came through the hub or was read from its stored form.
    QCOMPARE(ChatMessage::parseType(value), expected);
}

void ChatDataTest::hubMedia() {
    // Where the hub reader differs from the message reader: blank texts are none, the provider key stays
    // untrimmed; everything else agrees.
    const Json media{{"path", " image/a.png "}, {"ThumbnailPath", " "}, {"posterPath", ""},
                     {"fileName", "  "},        {"MimeType", " "},      {"providerKey", " cdn "},
                     {"fileSize", "10"},        {"AssetId", 4.2},       {"aspectRatio", "2"},
                     {"Duration", 20},          {"processStatus", 3},   {"bytes", {7, "x"}}};
    // The same map goes through both readers, so that each difference can be checked on its own
    // before the rest is compared as a whole.
    const std::optional<MessageMedia> hub = ChatSignalRHandlers::parseMedia(media);
    const std::optional<MessageMedia> stored = ChatMessage::parseMedia(media);
    // Both must hold a value before the arrows below may be used.
    QVERIFY(hub && stored);
    QCOMPARE(hub->path, QStringLiteral("/image/a.png"));
    QVERIFY(!hub->thumbnailPath);
    QVERIFY(!hub->posterPath);
    QVERIFY(!hub->fileName);
    QVERIFY(!hub->mimeType);
    QCOMPARE(text(hub->providerKey), QStringLiteral(" cdn "));
    QCOMPARE(text(stored->thumbnailPath), QStringLiteral(" "));
    QCOMPARE(text(stored->providerKey), QStringLiteral("cdn"));

    // Copies the stored values of the five text fields in which the readers may differ. The full
    // comparison then covers everything else, so a difference in any further field fails here
    // without an assertion of its own.
    MessageMedia aligned = *hub;
    aligned.providerKey = stored->providerKey;
    aligned.thumbnailPath = stored->thumbnailPath;
    aligned.posterPath = stored->posterPath;
    aligned.fileName = stored->fileName;
    aligned.mimeType = stored->mimeType;
    QCOMPARE(aligned, *stored);
    QCOMPARE(hub->assetId, std::optional<qint64>(4));
    QVERIFY(!hub->aspectRatio);
    // The list {7, "x"} keeps its number and drops the text, leaving one byte. The length is given
    // explicitly, so the expected array does not depend on how the literal is terminated.
    QCOMPARE(hub->bytes, std::optional<QByteArray>(QByteArray("\x07", 1)));

    QCOMPARE(ChatSignalRHandlers::parseMedia(Json{{"Path", "https://x.example/a.png"}})->path,
             QStringLiteral("https://x.example/a.png"));
    // The blank "path" ends the lookup, so the usable "Path" is not reached and there is no media.
    QVERIFY(!ChatSignalRHandlers::parseMedia(Json{{"path", " "}, {"Path", "/b"}}));
    QVERIFY(!ChatSignalRHandlers::parseMedia(Json{{"fileName", "a"}}));
    // A list is not unwrapped at this level; that is done by normalizeIncomingData.
    QVERIFY(!ChatSignalRHandlers::parseMedia(Json::array({Json{{"path", "/a"}}})));
}

// The hub reader trims the address and derives the host as the card reader does, but is stricter:
// a blank address gives no card, even with a title present, and plain text is not taken as an
// address.
void ChatDataTest::hubLinkCard() {
    const std::optional<LinkCardPayload> card =
        ChatSignalRHandlers::parseLinkCard(Json{{"LinkUrl", " https://ex.com/x "}, {"status", "success"}});
    QVERIFY(card);
    QCOMPARE(card->linkUrl, QStringLiteral("https://ex.com/x"));
    QCOMPARE(text(card->sourceHost), QStringLiteral("ex.com"));
    QCOMPARE(card->status, LinkCardStatus::success);
    QVERIFY(!ChatSignalRHandlers::parseLinkCard(Json{{"linkUrl", "  "}, {"title", "T"}}));
    QVERIFY(!ChatSignalRHandlers::parseLinkCard(Json("https://ex.com")));
}

void ChatDataTest::isMediaAssetReady_data() {
    // An asset is ready when its status is a number that cuts down to 3, or the text "3" or
    // "ready", ignoring case and outer blanks.
    QTest::addColumn<Json>("status");
    QTest::addColumn<bool>("ready");

    QTest::newRow("3") << Json(3) << true;
    QTest::newRow("3.0") << Json(3.0) << true;
    // 3.7 is cut to 3 and so counts as ready, whereas the text "3.0" below does not, since text
    // has to match exactly.
    QTest::newRow("3.7") << Json(3.7) << true;
    QTest::newRow("text 3") << Json(" 3 ") << true;
    QTest::newRow("READY") << Json(" READY ") << true;
    QTest::newRow("2") << Json(2) << false;
    QTest::newRow("text 3.0") << Json("3.0") << false;
    QTest::newRow("processing") << Json("processing") << false;
    QTest::newRow("empty") << Json("") << false;
    QTest::newRow("boolean") << Json(true) << false;
    QTest::newRow("none") << Json() << false;
}

void ChatDataTest::isMediaAssetReady() {
    QFETCH(Json, status);
    QFETCH(bool, ready);
    // The table's null becomes an empty optional for the direct call. The message path below gets
    // a real JSON null under the key instead, so both ways of having no status are covered.
    const std::optional<Json> held = status.is_null() ? std::nullopt : std::optional<Json>(status);
    QCOMPARE(ChatSignalRHandlers::isMediaAssetReady(held), ready);
    // The same through a read message: the stored status is what the refresher asks about.
    const std::optional<MessageMedia> media =
        ChatMessage::parseMedia(Json{{"path", "/a"}, {"processStatus", status}});
    QCOMPARE(ChatSignalRHandlers::isMediaAssetReady(media->processStatus), ready);
}

// ---------------------------------------------------------------------------------------------------------
// Rooms, labels, filters, profile context

void ChatDataTest::roomReader() {
    // Mixes both key spellings with values of the wrong type. The avatar reference comes as JSON
    // text under "AvatarMediaJson" and wins over the relative plain avatar. Codes are read
    // leniently: groupKind 2.9 is cut to 2, and the unreadable role and the null relation both
    // become 0.
    const ChatRoom room = ChatRoom::fromJson(parse(R"({
        "Id": 12, "name": "Team", "avatar": "HeadImg/t.png", "AvatarMediaJson": "{\"path\": \"HeadImg/t.png\", \"providerKey\": \"cdn\"}",
        "type": "group", "LastMessage": 5, "unreadCount": "7", "communityId": "3", "groupKind": 2.9,
        "messageClearRev": "11", "myGroupRole": "x", "directRelationKind": null})"));
    QCOMPARE(room.id, QStringLiteral("12"));
    QCOMPARE(room.name, QStringLiteral("Team"));
    QCOMPARE(text(room.avatar), QStringLiteral("https://cdn.example.com/media/HeadImg/t.png"));
    QVERIFY(room.avatarMedia);
    QCOMPARE(room.type, ChatType::group);
    QCOMPARE(text(room.lastMessage), QStringLiteral("5"));
    QCOMPARE(room.unreadCount, 7);
    QCOMPARE(room.communityId, 3);
    QCOMPARE(room.groupKind, 2);
    QCOMPARE(room.messageClearRev, 11);
    QCOMPARE(room.myGroupRole, 0);
    QCOMPARE(room.directRelationKind, 0);

    // Without a reference to resolve, a relative avatar is dropped, and an unread count that is no
    // number becomes 0.
    const ChatRoom relative =
        ChatRoom::fromJson(Json{{"id", "4"}, {"avatar", " HeadImg/t.png "}, {"unreadCount", "x"}});
    QVERIFY(!relative.avatar);
    QVERIFY(!relative.lastMessage);
    QCOMPARE(relative.unreadCount, 0);
    // Addresses with the content scheme are kept for rooms, and trimmed first.
    QCOMPARE(text(ChatRoom::fromJson(Json{{"avatar", " content://media/1 "}}).avatar),
             QStringLiteral("content://media/1"));
}

void ChatDataTest::roomPin_data() {
    // Pinned means the value 1, after cutting a fraction, or boolean true. As text, "1" counts and
    // "true" does not, the reverse of the message flags, so the two readers cannot share one
    // helper.
    QTest::addColumn<Json>("value");
    QTest::addColumn<bool>("pinned");

    QTest::newRow("number 1") << Json(1) << true;
    QTest::newRow("number 1.4") << Json(1.4) << true;
    QTest::newRow("true") << Json(true) << true;
    QTest::newRow("text 1") << Json("1") << true;
    QTest::newRow("text true") << Json("true") << false;
    // Other numbers are not pinned, although they would count as true for a message flag.
    QTest::newRow("number 2") << Json(2) << false;
    QTest::newRow("false") << Json(false) << false;
    QTest::newRow("missing") << Json() << false;
}

void ChatDataTest::roomPin() {
    QFETCH(Json, value);
    QFETCH(bool, pinned);
    Json json{{"id", "1"}};
    if (!value.is_null()) {
        json["IsPinned"] = value;
    }
    QCOMPARE(ChatRoom::fromJson(json).isPinned, pinned);
}

void ChatDataTest::roomType_data() {
    // The word "group", in any letter case, makes a group room. All else, including a number or a
    // missing type, falls back to direct.
    QTest::addColumn<Json>("value");
    QTest::addColumn<ChatType>("type");

    QTest::newRow("GROUP") << Json("GROUP") << ChatType::group;
    QTest::newRow("group") << Json("group") << ChatType::group;
    QTest::newRow("groups") << Json("groups") << ChatType::direct;
    QTest::newRow("direct") << Json("direct") << ChatType::direct;
    QTest::newRow("number 2") << Json(2) << ChatType::direct;
    QTest::newRow("missing") << Json() << ChatType::direct;
}

void ChatDataTest::roomType() {
    QFETCH(Json, value);
    QFETCH(ChatType, type);
    // For the missing row the key is present with a null value, which has to act like no key.
    QCOMPARE(ChatRoom::fromJson(Json{{"Type", value}}).type, type);
}

void ChatDataTest::roomTime_data() {
    // A preview time is read from ISO text. Milliseconds give none, even though the message reader
    // accepts them, so a time taken from a message has to be converted before it goes into a room
    // payload.
    QTest::addColumn<Json>("value");
    QTest::addColumn<qint64>("epochMs"); // -1 for none

    QTest::newRow("milliseconds give none") << Json(1'700'000'000'000LL) << qint64(-1);
    QTest::newRow("digits as text give none") << Json("1700000000000") << qint64(-1);
    QTest::newRow("ISO with Z") << Json("2024-03-01T10:20:30.456Z") << qint64(1'709'288'430'456LL);
    // 12:20:30 at +02:00 is 10:20:30 UTC.
    QTest::newRow("ISO with offset") << Json("2024-03-01T12:20:30+02:00") << qint64(1'709'288'430'000LL);
    QTest::newRow("garbage") << Json("soon") << qint64(-1);
    QTest::newRow("missing") << Json() << qint64(-1);
}

void ChatDataTest::roomTime() {
    QFETCH(Json, value);
    QFETCH(qint64, epochMs);
    const ChatRoom room = ChatRoom::fromJson(Json{{"lastMessageTime", value}});
    // -1 stands for no time; none of the rows expects a real time at that value.
    QCOMPARE(room.lastMessageTime ? room.lastMessageTime->toMSecsSinceEpoch() : -1, epochMs);
}

void ChatDataTest::roomDerived_data() {
    // Roles and relations are compared by their integer codes, which keeps the columns plain ints.
    // A label key is the chat type code, a colon and the room id: "2:9" is group 9 and "1:9" is
    // the direct room 9.
    QTest::addColumn<Json>("json");
    QTest::addColumn<bool>("manager");
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("temporary");
    QTest::addColumn<int>("relation");
    QTest::addColumn<bool>("announcement");
    QTest::addColumn<QString>("labelKey");

    QTest::newRow("group builder") << Json{{"id", "9"}, {"type", "group"}, {"myGroupRole", 2}} << true
                                   << int(GroupRoleEnum::groupBuilder) << false
                                   << int(DirectRelationKind::none) << false << "2:9";
    // The role is still resolved in a direct room, but managing needs a group, so manager is false
    // with the same role code as in the row before.
    QTest::newRow("builder code in a direct room")
        << Json{{"id", "9"}, {"myGroupRole", 2}} << false << int(GroupRoleEnum::groupBuilder) << false
        << int(DirectRelationKind::none) << false << "1:9";
    QTest::newRow("super admin") << Json{{"id", "9"}, {"type", "group"}, {"myGroupRole", 99}} << true
                                 << int(GroupRoleEnum::superAdmin) << false << int(DirectRelationKind::none)
                                 << false << "2:9";
    QTest::newRow("role 0 is player")
        << Json{{"id", "9"}, {"type", "group"}, {"myGroupRole", 0}} << false << int(GroupRoleEnum::player)
        << false << int(DirectRelationKind::none) << false << "2:9";
    // Unknown role codes count as an ordinary player, so an unfamiliar code does not grant
    // management.
    QTest::newRow("role 5 is player")
        << Json{{"id", "9"}, {"type", "group"}, {"myGroupRole", 5}} << false << int(GroupRoleEnum::player)
        << false << int(DirectRelationKind::none) << false << "2:9";
    QTest::newRow("temporary direct")
        << Json{{"id", "3"}, {"directRelationKind", 2}} << false << int(GroupRoleEnum::player) << true
        << int(DirectRelationKind::temporary) << false << "1:3";
    // The relation resolves to temporary, yet the room is not a temporary direct chat because it
    // is a group.
    QTest::newRow("temporary code in a group")
        << Json{{"id", "3"}, {"type", "group"}, {"directRelationKind", 2}} << false
        << int(GroupRoleEnum::player) << false << int(DirectRelationKind::temporary) << false << "2:3";
    QTest::newRow("relation 7 is none")
        << Json{{"id", "3"}, {"directRelationKind", 7}} << false << int(GroupRoleEnum::player) << false
        << int(DirectRelationKind::none) << false << "1:3";
    // An announcement channel needs group kind 2 and a community id. This row lacks the community,
    // and the sub-group row further down has the community but kind 3.
    QTest::newRow("announcement without community")
        << Json{{"id", "5"}, {"type", "group"}, {"groupKind", 2}} << false << int(GroupRoleEnum::player)
        << false << int(DirectRelationKind::none) << false << "2:5";
    QTest::newRow("announcement of community 12")
        << Json{{"id", "5"}, {"type", "group"}, {"groupKind", 2}, {"communityId", 12}} << false
        << int(GroupRoleEnum::player) << false << int(DirectRelationKind::none) << true << "2:5";
    QTest::newRow("sub-group of community 12")
        << Json{{"id", "5"}, {"type", "group"}, {"groupKind", 3}, {"communityId", 12}} << false
        << int(GroupRoleEnum::player) << false << int(DirectRelationKind::none) << false << "2:5";
    // The key needs a number, and an id that is none reads as 0.
    QTest::newRow("id that is no number")
        << Json{{"id", "abc"}, {"type", "group"}} << false << int(GroupRoleEnum::player) << false
        << int(DirectRelationKind::none) << false << "2:0";
}

void ChatDataTest::roomDerived() {
    QFETCH(Json, json);
    QFETCH(bool, manager);
    QFETCH(int, role);
    QFETCH(bool, temporary);
    QFETCH(int, relation);
    QFETCH(bool, announcement);
    QFETCH(QString, labelKey);

    const ChatRoom room = ChatRoom::fromJson(json);
    QCOMPARE(room.isMyGroupManager(), manager);
    QCOMPARE(room.resolvedMyGroupRole().value(), role);
    QCOMPARE(room.isTemporaryDirect(), temporary);
    QCOMPARE(room.resolvedDirectRelationKind().value(), relation);
    QCOMPARE(room.isCommunityAnnouncementChannel(), announcement);
    QCOMPARE(room.labelRoomKey().text(), labelKey);
}

void ChatDataTest::roomWrittenFormReadsBack() {
    const ChatRoom room = ChatRoom::fromJson(parse(R"({
        "id": "12", "name": "Team", "avatarMedia": {"path": "HeadImg/t.png", "providerKey": "cdn"},
        "type": "group", "lastMessage": "hello", "lastMessageTime": "2024-03-01T10:20:30.456Z",
        "unreadCount": 3, "isPinned": 1, "communityId": 4, "groupKind": 3, "messageClearRev": 8,
        "myGroupRole": 3, "directRelationKind": 0})"));
    const Json written = room.toJson();
    // The avatar is written next to its reference, already resolved to an address, although the
    // payload gave the reference alone.
    QCOMPARE(keysOf(written),
             (QStringList{"id", "name", "avatar", "avatarMedia", "type", "lastMessage", "lastMessageTime",
                          "unreadCount", "isPinned", "communityId", "groupKind", "messageClearRev",
                          "myGroupRole", "directRelationKind"}));
    QCOMPARE(ChatRoom::fromJson(written), room);
    // Through its text as the cache stores it.
    QCOMPARE(ChatRoom::fromJson(Json::parse(written.dump())), room);

    // A local-time preview time reads back to the same instant.
    const ChatRoom local =
        room.copyWith({.lastMessageTime = QDateTime::fromMSecsSinceEpoch(1'700'000'000'789LL)});
    // The time ends in 789 milliseconds, so a written form that dropped the fraction would fail
    // here.
    QCOMPARE(ChatRoom::fromJson(local.toJson()).lastMessageTime, local.lastMessageTime);

    // Absent values are written as null and read back absent.
    const ChatRoom bare = ChatRoom::fromJson(Json{{"id", "1"}});
    const Json bareWritten = bare.toJson();
    // Unlike a message, which leaves absent parts out, a room writes these keys with null, so its
    // key list stays the same for every room.
    QVERIFY(bareWritten["avatar"].is_null() && bareWritten["avatarMedia"].is_null() &&
            bareWritten["lastMessage"].is_null() && bareWritten["lastMessageTime"].is_null());
    QCOMPARE(ChatRoom::fromJson(bareWritten), bare);

    // A held avatar that is no address and not resolvable is lost on the way.
    const ChatRoom odd = bare.copyWith({.avatar = QStringLiteral("HeadImg/x.png")});
    QVERIFY(!ChatRoom::fromJson(odd.toJson()).avatar);
}

void ChatDataTest::roomCopyWith() {
    const ChatRoom room = ChatRoom::fromJson(
        Json{{"id", "1"}, {"name", "A"}, {"lastMessage", "x"}, {"lastMessageTime", "2024-03-01T10:20:30Z"}});
    // Values that are not named keep those of the original, including the optional preview text
    // and its time.
    const ChatRoom renamed = room.copyWith({.name = QStringLiteral("B"), .unreadCount = 4});
    QCOMPARE(renamed.name, QStringLiteral("B"));
    QCOMPARE(renamed.unreadCount, 4);
    QCOMPARE(renamed.lastMessage, room.lastMessage);
    QCOMPARE(renamed.lastMessageTime, room.lastMessageTime);

    // An empty optional means "keep" in copyWith, so removing the preview needs flags of its own.
    const ChatRoom cleared = room.copyWith({.clearLastMessage = true, .clearLastMessageTime = true});
    QVERIFY(!cleared.lastMessage && !cleared.lastMessageTime);
    QCOMPARE(cleared.name, room.name);
}

void ChatDataTest::labels() {
    // Each list has an entry that is no map, which must be skipped without losing its neighbours.
    // Ids and codes come partly as text, and keys in both spellings.
    const ChatLabelSnapshot snapshot = ChatLabelSnapshot::fromJson(parse(R"({
        "Labels": [{"id": "3", "name": "Work", "kind": 1, "sortOrder": "2"}, "junk", {"Id": 4, "kind": 5}, {"id": 5}],
        "items": [{"labelId": 3, "chatType": 2, "targetId": "9"}, 7, {"LabelId": 4, "ChatType": "1", "TargetId": 12}]})"));
    QCOMPARE(snapshot.labels.size(), 3);
    QCOMPARE(snapshot.labels[0], (ChatLabel{3, QStringLiteral("Work"), ChatLabelKind::favorites, 2}));
    // Kind 5 is not known and falls back to custom, as does the missing kind of the next label.
    // The missing name reads as empty and the missing sort order as 0.
    QCOMPARE(snapshot.labels[1], (ChatLabel{4, QString(), ChatLabelKind::custom, 0}));
    QCOMPARE(snapshot.labels[2].kind.value(), int(ChatLabelKind::custom));
    QCOMPARE(snapshot.items.size(), 2);
    // A label item finds its room through this key, so the key built from chatType 2 and target
    // "9" must equal the one that group room 9 builds for itself.
    QCOMPARE(snapshot.items[0].roomKey(),
             ChatRoom::fromJson(Json{{"id", "9"}, {"type", "group"}}).labelRoomKey());
    QCOMPARE(snapshot.items[1].roomKey().text(), QStringLiteral("1:12"));
    // The chat type is part of the key: a direct room with the same id 9 must not pick up the
    // group's label.
    QVERIFY(snapshot.items[0].roomKey() != ChatRoom::fromJson(Json{{"id", "9"}}).labelRoomKey());

    // The two lists are read independently, so unusable labels do not cost the items.
    const ChatLabelSnapshot noLabels =
        ChatLabelSnapshot::fromJson(Json{{"labels", "none"}, {"items", Json::array({Json{{"labelId", 1}}})}});
    QVERIFY(noLabels.labels.isEmpty());
    QCOMPARE(noLabels.items.size(), 1);
    QCOMPARE(ChatLabelSnapshot::fromJson(Json("x")), ChatLabelSnapshot());
}

void ChatDataTest::filterSelection() {
    using Kind = ChatListFilterKind;
    // The label id matters just for selections of kind label. For the other kinds it is ignored in
    // comparisons, so unread with 3 equals unread with none.
    const ChatListFilterSelection label3{Kind::label, 3};
    QVERIFY(label3 != (ChatListFilterSelection{Kind::label, 4}));
    QVERIFY(label3 != (ChatListFilterSelection{Kind::label, std::nullopt}));
    QVERIFY(label3 == (ChatListFilterSelection{Kind::label, 3}));
    QVERIFY((ChatListFilterSelection{Kind::unread, 3}) ==
            (ChatListFilterSelection{Kind::unread, std::nullopt}));
    QVERIFY((ChatListFilterSelection{Kind::unread, 3}) != (ChatListFilterSelection{Kind::groups, 3}));

    // Hashing agrees with equality: equal selections collapse in a set, different labels do not.
    QSet<ChatListFilterSelection> set{{Kind::unread, 3},
                                      {Kind::unread, std::nullopt},
                                      {Kind::label, 3},
                                      {Kind::label, 4},
                                      {Kind::label, 3}};
    // Five entries give three: the two unread ones count as one, label 3 occurs twice, and label 4
    // stands alone.
    QCOMPARE(set.size(), 3);
    std::unordered_set<ChatListFilterSelection> stdSet{{Kind::all, 1}, {Kind::all, 2}, {Kind::label, 1}};
    // QSet hashes through qHash and the standard set through std::hash, so both have to ignore the
    // label id where equality does. The two "all" entries merge, leaving two.
    QCOMPARE(stdSet.size(), size_t(2));
}

void ChatDataTest::buildLocation_data() {
    QTest::addColumn<ProfileFriendContext>("context");
    QTest::addColumn<bool>("underChat");
    QTest::addColumn<QString>("location");

    // Builds a group member context, the scene for which group id and nickname end up in the
    // location.
    const auto member = [](std::optional<qint64> group, std::optional<QString> nick) {
        return ProfileFriendContext{ProfileFriendScene::groupMember, group, nick};
    };
    // The nickname is trimmed and then encoded as a query value: inner blanks become "+" and the
    // ampersand becomes %26, as otherwise it would start a new parameter.
    QTest::newRow("group member inside chat")
        << member(9, QStringLiteral("  Li Lei & co  ")) << true
        << "/chat/user/42?scene=group&groupId=9&groupNick=Li+Lei+%26+co";
    // Other characters are written as percent-encoded UTF-8; each of the two characters takes
    // three bytes.
    QTest::newRow("chinese nickname") << member(9, QStringLiteral("小明")) << false
                                      << "/user/42?scene=group&groupId=9&groupNick=%E5%B0%8F%E6%98%8E";
    // A group id of 0 and a blank nickname say nothing, so their parameters are left out instead
    // of being written empty.
    QTest::newRow("group 0 and blank nickname left out")
        << member(0, QStringLiteral("   ")) << true << "/chat/user/42?scene=group";
    // Tilde, dot, hyphen and underscore stay as they are, and each parameter is left out
    // independently of the other.
    QTest::newRow("absent group") << member(std::nullopt, QStringLiteral("a~b.c-d_e")) << true
                                  << "/chat/user/42?scene=group&groupNick=a~b.c-d_e";
    QTest::newRow("direct chat outside chat")
        << ProfileFriendContext::directChat() << false << "/user/42?scene=direct";
    // The same group id and nickname are given but not written, because the scene is contacts.
    QTest::newRow("group id ignored outside a group")
        << ProfileFriendContext{ProfileFriendScene::contacts, 9, QStringLiteral("x")} << true
        << "/chat/user/42?scene=contacts";
    QTest::newRow("general") << ProfileFriendContext::general() << false << "/user/42?scene=general";
}

void ChatDataTest::buildLocation() {
    QFETCH(ProfileFriendContext, context);
    QFETCH(bool, underChat);
    QFETCH(QString, location);
    QCOMPARE(context.buildLocation(QStringLiteral("42"), underChat), location);
    // The overload for numeric ids has to build the same location as the one for text.
    QCOMPARE(context.buildLocation(qint64(42), underChat), location);
}

void ChatDataTest::fromUriReadsBack() {
    // The nickname holds a blank, an ampersand, a plus and Chinese characters. The plus is the
    // critical one: an encoded blank also looks like a plus, so a literal one has to be escaped to
    // survive the way back.
    const ProfileFriendContext context{ProfileFriendScene::groupMember, 9, QStringLiteral("Li Lei & 小明+1")};
    QCOMPARE(ProfileFriendContext::fromUri(context.buildLocation(QStringLiteral("42"), true)), context);

    // Reading is lenient: the scene is also known by its longer name, and a group id that is no
    // number becomes none without spoiling the rest.
    const ProfileFriendContext loose = ProfileFriendContext::fromUri(
        QStringLiteral("/user/1?scene=GroupMember&groupId=abc&groupNick=%20x%20"));
    QCOMPARE(loose.scene, ProfileFriendScene::groupMember);
    QVERIFY(!loose.groupId);
    QCOMPARE(text(loose.groupNick), QStringLiteral(" x ")); // unchanged, not trimmed

    // Without a query there is no scene, which gives the general context.
    const ProfileFriendContext none = ProfileFriendContext::fromUri(QStringLiteral("/user/1"));
    QCOMPARE(none, ProfileFriendContext::general());
}

void ChatDataTest::sceneFromQuery_data() {
    // Two scenes have a short and a long name. Case and outer blanks do not count, and unknown or
    // empty text means general.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("scene");

    QTest::newRow("GroupMember") << "GroupMember" << int(ProfileFriendScene::groupMember);
    QTest::newRow("group") << " group " << int(ProfileFriendScene::groupMember);
    QTest::newRow("DirectChat") << "DirectChat" << int(ProfileFriendScene::directChat);
    QTest::newRow("direct") << "direct" << int(ProfileFriendScene::directChat);
    QTest::newRow("contacts") << "Contacts" << int(ProfileFriendScene::contacts);
    QTest::newRow("friends") << "friends" << int(ProfileFriendScene::general);
    QTest::newRow("empty") << "" << int(ProfileFriendScene::general);
}

void ChatDataTest::sceneFromQuery() {
    QFETCH(QString, text);
    QFETCH(int, scene);
    QCOMPARE(int(ProfileFriendScene::fromQuery(text)), scene);
}

void ChatDataTest::groupEnums() {
    // The codes are the service's; unknown codes are none, and the nickname reader keeps what it is given.
    QCOMPARE(GroupRoleEnum::fromValue(3)->description(), QStringLiteral("群管理员"));
    // No role has the code 4, and the lookup says so with an empty result. Falling back to player
    // is done by the room, not by the enum.
    QVERIFY(!GroupRoleEnum::fromValue(4));
    QCOMPARE(GroupingKindEnum::fromValue(2)->description(), QStringLiteral("社群全员广播频道"));
    QVERIFY(!GroupingKindEnum::fromValue(0));
    QVERIFY(!ChatLabelKind::fromValue(2));
    QVERIFY(!DirectRelationKind::fromValue(-1));
    // A nickname sent as a number is kept as its text, and null gives none.
    QCOMPARE(text(MeGroupNickname::fromJson(Json{{"GroupNickName", 7}}).groupNickName), QStringLiteral("7"));
    QVERIFY(!MeGroupNickname::fromJson(Json{{"groupNickName", nullptr}}).groupNickName);
}

// ---------------------------------------------------------------------------------------------------------
// Communities

void ChatDataTest::communityDetailDefaults() {
    // A missing, a textual and a list-valued announcement must all give the same placeholder
    // channel: the default name and group id 0.
    for (const Json& announcement : {Json(), Json("channel"), Json::array()}) {
        Json json{{"id", 1},
                  {"joinedSubGroups", Json::array({Json{{"groupId", 21}}, "junk", Json{{"groupId", 0}}})},
                  {"unjoinedSubGroups", Json::array({Json{{"GroupId", "22"}}, Json{{"groupId", 21}}})}};
        if (!announcement.is_null()) {
            json["announcement"] = announcement;
        }
        const CommunityDetail detail = CommunityDetail::fromJson(json);
        QCOMPARE(detail.announcement.name, QStringLiteral("全员广播频道"));
        QCOMPARE(detail.announcement.groupId, 0);
        // "junk" is skipped, but the entry with group id 0 is a map and stays in the list, which
        // makes two.
        QCOMPARE(detail.joinedSubGroups.size(), 2);
        // The announcement channel would come first, then the joined and the unjoined groups. Ids
        // of 0 are left out, and duplicates are not removed, so 21 appears twice.
        QCOMPARE(detail.allGroupIds(), (QList<qint64>{21, 22, 21}));
    }
    const CommunityDetail withChannel = CommunityDetail::fromJson(
        Json{{"announcement", {{"groupId", 20}, {"name", "News"}}}, {"joinedSubGroups", "not a list"}});
    // The real channel now leads the list, and the sub-groups given as text count as an empty
    // list.
    QCOMPARE(withChannel.allGroupIds(), (QList<qint64>{20}));
    QCOMPARE(withChannel.announcement.name, QStringLiteral("News"));
}

void ChatDataTest::communityFlags_data() {
    // A third reading of flags: the texts "1" and "true" and any number other than zero are true,
    // but "yes" is not, although the hub's parseBool accepts it.
    QTest::addColumn<Json>("json");
    QTest::addColumn<bool>("joined");

    QTest::newRow("IsJoined text 1") << Json{{"IsJoined", "1"}} << true;
    QTest::newRow("isJoined number 1") << Json{{"isJoined", 1}} << true;
    QTest::newRow("TRUE with blank") << Json{{"isJoined", "TRUE "}} << true;
    QTest::newRow("number -2") << Json{{"isJoined", -2}} << true;
    QTest::newRow("yes") << Json{{"isJoined", "yes"}} << false;
    QTest::newRow("text 0") << Json{{"isJoined", "0"}} << false;
    QTest::newRow("absent") << Json::object() << false;
}

void ChatDataTest::communityFlags() {
    QFETCH(Json, json);
    QFETCH(bool, joined);
    QCOMPARE(CommunitySubGroup::fromJson(json).isJoined, joined);
    // Moves the row's value to the matching admin key, keeping its PascalCase or camelCase
    // spelling, so that one table checks the flags of both types.
    Json admin;
    for (auto it = json.begin(); it != json.end(); ++it) {
        admin[it.key() == "IsJoined" ? "IsCommunityAdmin" : "isCommunityAdmin"] = it.value();
    }
    // For the absent row the loop adds nothing and admin is still null, so an empty object is
    // passed in its place.
    QCOMPARE(CommunityDetail::fromJson(admin.is_null() ? Json::object() : admin).isCommunityAdmin, joined);
}

void ChatDataTest::communityIntegers_data() {
    QTest::addColumn<Json>("value");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<int>("channels");

    QTest::newRow("text 42") << Json("42") << qint64(42) << 42;
    QTest::newRow("number 42.9") << Json(42.9) << qint64(42) << 42;
    // The fallback depends on the field: an unreadable or missing id becomes 0, but the channel
    // count becomes 1.
    QTest::newRow("text abc") << Json("abc") << qint64(0) << 1;
    QTest::newRow("missing") << Json() << qint64(0) << 1;
    QTest::newRow("boolean") << Json(true) << qint64(0) << 1;
}

void ChatDataTest::communityIntegers() {
    QFETCH(Json, value);
    QFETCH(qint64, id);
    QFETCH(int, channels);
    // Starts as an empty object, because a default Json is null and the missing row adds no keys
    // to it.
    Json json = Json::object();
    if (!value.is_null()) {
        json["Id"] = value;
        json["announcementChannelCount"] = value;
    }
    const CommunitySummary summary = CommunitySummary::fromJson(json);
    QCOMPARE(summary.id, id);
    QCOMPARE(summary.announcementChannelCount, channels);
}

void ChatDataTest::communityAvatar() {
    // A reference that resolves wins over a plain address, as with messages and rooms. The
    // difference lies in the fallback: communities keep even a relative path, where the others
    // drop it.
    const CommunitySummary resolved = CommunitySummary::fromJson(
        Json{{"avatar", "https://other.example/a.png"},
             {"avatarMedia", {{"path", "HeadImg/c.png"}, {"providerKey", "cdn"}}}});
    QCOMPARE(resolved.avatar, QStringLiteral("https://cdn.example.com/media/HeadImg/c.png"));
    // Without a resolvable reference the "avatar" text is kept as it is.
    QCOMPARE(CommunitySubGroup::fromJson(Json{{"Avatar", "HeadImg/raw.png"}}).avatar,
             QStringLiteral("HeadImg/raw.png"));
    // The field is a plain string and not an optional, so no avatar means an empty one.
    QCOMPARE(CommunitySubGroup::fromJson(Json::object()).avatar, QString());
}

void ChatDataTest::communityWrittenFormReadsBack() {
    // Uses the looser input forms on purpose: the avatar reference as JSON text, the owner id and
    // a flag as text. The first sub-group has no avatar, the second a plain address and the
    // unjoined one a reference, so each case goes through the written form.
    const CommunityDetail detail = CommunityDetail::fromJson(parse(R"({
        "id": 7, "name": "Club", "descript": "d", "avatarMedia": "{\"path\": \"HeadImg/c.png\", \"providerKey\": \"cdn\"}",
        "ownerId": "5", "isCommunityAdmin": "true", "myRole": 2,
        "announcement": {"groupId": 70, "latestMessage": "hi", "latestMessageTimeStamp": 1700000000000, "latestSenderName": "Ann"},
        "joinedSubGroups": [{"groupId": 72, "name": "B", "isJoined": 1, "isDefault": true, "latestMessage": "m"},
                            {"groupId": 71, "name": "A", "avatar": "https://x.example/a.png"}],
        "unjoinedSubGroups": [{"groupId": 73, "avatarMedia": {"path": "HeadImg/s.png", "providerKey": "cdn"}}]})"));
    const Json written = detail.toJson();
    QCOMPARE(keysOf(written),
             (QStringList{"id", "name", "descript", "avatar", "avatarMedia", "ownerId", "isCommunityAdmin",
                          "myRole", "announcement", "joinedSubGroups", "unjoinedSubGroups"}));
    // The payload gave the channel no name, yet a name is written: the default filled in by the
    // reader becomes part of the stored form.
    QCOMPARE(keysOf(written["announcement"]),
             (QStringList{"groupId", "name", "latestMessage", "latestMessageTimeStamp", "latestSenderName"}));
    // This group was given neither flag nor a latest message, and the keys are still written. The
    // avatar reference is left out when there is none.
    QCOMPARE(keysOf(written["joinedSubGroups"][1]), (QStringList{"groupId", "name", "descript", "avatar",
                                                                 "isJoined", "isDefault", "latestMessage"}));
    QCOMPARE(CommunityDetail::fromJson(Json::parse(written.dump())), detail);
    // The ids follow the payload's order and are not sorted, which is why 72 stands before 71.
    QCOMPARE(detail.allGroupIds(), (QList<qint64>{70, 72, 71, 73}));

    const CommunitySummary summary =
        CommunitySummary::fromJson(Json{{"id", 7},
                                        {"name", "Club"},
                                        {"avatarMedia", {{"path", "HeadImg/c.png"}, {"providerKey", "cdn"}}},
                                        {"subGroupCount", "4"},
                                        {"myRole", 1}});
    // The channel count was not given and is written with its default; descript and the resolved
    // avatar appear as well.
    QCOMPARE(keysOf(summary.toJson()), (QStringList{"id", "name", "descript", "avatar", "avatarMedia",
                                                    "announcementChannelCount", "subGroupCount", "myRole"}));
    QCOMPARE(CommunitySummary::fromJson(summary.toJson()), summary);
}

void ChatDataTest::disbandResults_data() {
    // Ids and revisions come from the service in mixed form. Just those that read as positive
    // numbers are kept, and a payload that is no object gives an empty result.
    QTest::addColumn<Json>("value");
    QTest::addColumn<qint64>("communityId");
    QTest::addColumn<QList<qint64>>("memberIds");
    QTest::addColumn<QList<qint64>>("groupIds");
    QTest::addColumn<QList<qint64>>("clearRevPairs"); // group id, revision, ...

    // From the members, 0, -1 and "a" are dropped and 5.5 is cut to 5, leaving 3, 4, 5. A revision
    // needs both a positive group id and a positive value, so 12 with 5 and 14 with "6" remain.
    QTest::newRow("filtered") << Json{{"communityId", "8"},
                                      {"memberIds", Json::array({3, "4", 0, -1, "a", 5.5})},
                                      {"GroupIds", Json::array({11, 0})},
                                      {"groupClearRevs",
                                       {{"12", 5}, {"x", 3}, {"13", 0}, {"14", "6"}, {"-1", 2}}}}
                              << qint64(8) << QList<qint64>{3, 4, 5} << QList<qint64>{11}
                              << QList<qint64>{12, 5, 14, 6};
    // Text is not taken apart: neither the JSON in the revisions nor the list "3,4" is parsed. The
    // community id is read all the same.
    QTest::newRow("revisions that are no map")
        << Json{{"communityId", 2}, {"groupClearRevs", "{\"12\": 5}"}, {"memberIds", "3,4"}} << qint64(2)
        << QList<qint64>{} << QList<qint64>{} << QList<qint64>{};
    QTest::newRow("null") << Json() << qint64(0) << QList<qint64>{} << QList<qint64>{} << QList<qint64>{};
    // A list holding a valid result is not unwrapped either.
    QTest::newRow("list") << Json::array({Json{{"communityId", 2}}}) << qint64(0) << QList<qint64>{}
                          << QList<qint64>{} << QList<qint64>{};
}

void ChatDataTest::disbandResults() {
    QFETCH(Json, value);
    QFETCH(qint64, communityId);
    QFETCH(QList<qint64>, memberIds);
    QFETCH(QList<qint64>, groupIds);
    QFETCH(QList<qint64>, clearRevPairs);

    const DisbandCommunityResult community = DisbandCommunityResult::fromJson(value);
    QCOMPARE(community.communityId, communityId);
    QCOMPARE(community.memberIds, memberIds);
    QCOMPARE(community.groupIds, groupIds);
    QList<qint64> pairs;
    // Flattens the map into one list of id and revision by turns, the form the column uses.
    for (auto it = community.groupClearRevs.begin(); it != community.groupClearRevs.end(); ++it) {
        pairs << it.key() << it.value();
    }
    QCOMPARE(pairs, clearRevPairs);

    // The group result reads its member ids the same way.
    Json groupValue = value;
    // Null and list rows must reach the reader unchanged. Setting a key would turn a null into an
    // object, and on a list it would throw.
    if (groupValue.is_object()) {
        // Borrows the community id as the revision, so the communityId column can serve as the
        // expected value below without a column of its own.
        groupValue["messageClearRev"] = value.contains("communityId") ? value["communityId"] : Json();
    }
    const DisbandGroupResult group = DisbandGroupResult::fromJson(groupValue);
    QCOMPARE(group.memberIds, memberIds);
    QCOMPARE(group.messageClearRev, communityId);
}

void ChatDataTest::linkableGroup() {
    // Numbers are read as leniently as elsewhere: the name 5 becomes text, the kind 1.9 is cut to
    // 1, and the count "many" gives 0. The community id has no counterpart in the type and is
    // ignored.
    const LinkableGroup group = LinkableGroup::fromJson(Json{
        {"GroupId", "31"}, {"name", 5}, {"groupKind", 1.9}, {"memberCount", "many"}, {"communityId", 4}});
    QCOMPARE(group, (LinkableGroup{31, QStringLiteral("5"), 1, 0}));
}

// The moc file included below belongs to this file because the Q_OBJECT class is declared in a
// source file and not in a header; without it the meta-object code would be missing at link time.
PELORA_TEST_GUILESS_MAIN(ChatDataTest)
#include "chat_data_test.moc"
