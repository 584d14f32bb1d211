/*
 * Feeds raw JSON to IncomingMessage::read and checks the result: accepted shapes, content fields,
 * sender fields, refused input and the copy made for storage. The first three are table tests: a
 * _data slot adds rows of JSON with the expected values, and the slot of the same name runs once
 * for each row. Those slots get their message through readOrFail and turn an absent optional into
 * a marker value, so that absence can be compared with a column like any other result. Where a
 * time is checked, a manual clock is set before the read.
 */
#include "main/test_registry.h"
#include "models/incoming_message.h"
#include "support/shared_metatypes.h"
#include "utils/async/manual_clock.h"

#include <QTest>

using Json = nlohmann::ordered_json;

namespace {

// The manual clock's time, given to a message whose time is missing or unreadable.
constexpr qint64 kNowMs = 1'772'366'400'000;
// Differs from kNowMs by 66,400,000 ms, so a row can tell a time read from the message from one
// taken from the clock.
constexpr qint64 kSentMs = 1'772'300'000'000;
// A column's "none".
const QString kNone = QStringLiteral("<none>");

// Keeps an absent value apart from an empty one, which would look the same if both became an empty
// string.
QString orNone(const std::optional<QString>& text) {
    return text ? *text : kNone;
}

// Throws instead of using QVERIFY, whose bare return on failure does not compile in a function
// that returns a value. Text that is not valid JSON also ends in an exception, from Json::parse.
IncomingMessage readOrFail(const QByteArray& raw, ChatType kind) {
    const std::optional<IncomingMessage> message =
        IncomingMessage::read(Json::parse(raw.toStdString()), kind);
    if (!message) {
        throw std::runtime_error("no message read");
    }
    return *message;
}

} // namespace

// Qt Test pairs the slots by name, so a slot and its _data slot must be renamed together. The
// class is declared in a .cpp file, which is why the .moc file is included at the end.
class IncomingMessageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shapes_data();
    void shapes();
    void content_data();
    void content();
    void sender_data();
    void sender();
    void refusesWhatIsNoMap();
    void storedCopyReadsWhatTheStoreKeeps();
};

// Each row streams its values in the order of the columns and with their exact types, hence the
// qint64(...) around plain numbers; a bare literal would be an int and not match its column.
void IncomingMessageTest::shapes_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<ChatType>("kind");
    QTest::addColumn<qint64>("serverId");
    QTest::addColumn<QString>("idText");
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<qint64>("senderId");
    QTest::addColumn<qint64>("toId");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("timestampMs");

    // The client id loses its surrounding blanks: " c-1 " is read as "c-1".
    QTest::newRow("camelCase private")
        << QByteArray(R"({"id":42,"clientMessageId":" c-1 ","senderId":7,"toId":5,"text":"hi",)"
                      R"("timestamp":1772300000000})")
        << ChatType::direct << qint64(42) << "42"
        << "c-1" << qint64(7) << qint64(5) << "hi" << kSentMs;
    QTest::newRow("PascalCase group")
        << QByteArray(R"({"Id":43,"ClientMessageId":"c-2","SenderId":7,"ToId":900,"Text":"yo",)"
                      R"("Timestamp":1772300000000})")
        << ChatType::group << qint64(43) << "43"
        << "c-2" << qint64(7) << qint64(900) << "yo" << kSentMs;
    QTest::newRow("numbers as text")
        << QByteArray(R"({"id":"44","senderId":"7","toId":"5","text":12,"timestamp":"1772300000000"})")
        << ChatType::direct << qint64(44) << "44" << kNone << qint64(7) << qint64(5) << "12" << kSentMs;
    // A null counts as missing, so "Id" gives 45 and "SenderId" gives 8. Where both spellings hold
    // a value the camelCase one wins: toId is 5, not 6.
    QTest::newRow("null camel key falls back to Pascal")
        << QByteArray(R"({"id":null,"Id":45,"senderId":null,"SenderId":8,"toId":5,"ToId":6})")
        << ChatType::direct << qint64(45) << "45" << kNone << qint64(8) << qint64(5) << "" << kNowMs;
    // The first entry of the list is the message; the entry with id 99 is ignored.
    QTest::newRow("wrapped in a list")
        << QByteArray(R"([{"id":46,"senderId":7,"toId":5,"text":"first"},{"id":99,"text":"second"}])")
        << ChatType::direct << qint64(46) << "46" << kNone << qint64(7) << qint64(5) << "first" << kNowMs;
    // The inner map wins over the fields around it: id 47 and "inner", not 1 and "outer".
    QTest::newRow("fields in data")
        << QByteArray(R"({"id":1,"text":"outer","data":{"id":47,"senderId":7,"toId":900,"text":"inner"}})")
        << ChatType::group << qint64(47) << "47" << kNone << qint64(7) << qint64(900) << "inner" << kNowMs;
    // The time stands outside "Data" and is still found, so the outer map is consulted for what
    // the inner one lacks.
    QTest::newRow("fields in Data, PascalCase")
        << QByteArray(
               R"({"Data":{"Id":"48","SenderId":"7","ToId":"5","Text":"inner"},"Timestamp":1772300000000})")
        << ChatType::direct << qint64(48) << "48" << kNone << qint64(7) << qint64(5) << "inner" << kSentMs;
    QTest::newRow("blank client id") << QByteArray(
                                            R"({"id":49,"clientMessageId":"   ","senderId":7,"toId":5})")
                                     << ChatType::direct << qint64(49) << "49" << kNone << qint64(7)
                                     << qint64(5) << "" << kNowMs;
    // The list keys on the id as written; the open conversation lists only a readable number.
    QTest::newRow("missing id") << QByteArray(R"({"senderId":7,"toId":5,"text":"x"})") << ChatType::direct
                                << qint64(0) << "" << kNone << qint64(7) << qint64(5) << "x" << kNowMs;
    // The two ids part ways here: serverId becomes 0 while idText keeps "abc". A time that cannot
    // be read falls back to the clock.
    QTest::newRow("unreadable id and time")
        << QByteArray(R"({"id":"abc","senderId":7,"toId":5,"timestamp":"yesterday"})") << ChatType::direct
        << qint64(0) << "abc" << kNone << qint64(7) << qint64(5) << "" << kNowMs;
}

void IncomingMessageTest::shapes() {
    QFETCH(QByteArray, raw);
    QFETCH(ChatType, kind);
    ScopedManualClock clock;
    // Must come before the read, since a message without a usable time is stamped while it is
    // being read.
    clock->setNowMs(kNowMs);

    const IncomingMessage message = readOrFail(raw, kind);
    QCOMPARE(message.kind, kind);
    QTEST(message.serverId, "serverId");
    QTEST(message.idText, "idText");
    QTEST(orNone(message.clientMessageId), "clientId");
    QTEST(message.senderId, "senderId");
    QTEST(message.toId, "toId");
    QTEST(message.text, "text");
    QTEST(message.timestamp.toMSecsSinceEpoch(), "timestampMs");
}

void IncomingMessageTest::content_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<MessageType>("type");
    QTest::addColumn<QString>("mediaPath");
    QTest::addColumn<QString>("linkUrl");
    QTest::addColumn<qint64>("packetId"); // -1: none

    QTest::newRow("text") << QByteArray(R"({"type":"text","text":"hi"})") << "text" << MessageType::text
                          << kNone << kNone << qint64(-1);
    QTest::newRow("no type") << QByteArray(R"({"text":"hi"})") << "" << MessageType::text << kNone << kNone
                             << qint64(-1);
    // The path is trimmed and given a leading slash: " a/b.png " becomes "/a/b.png".
    QTest::newRow("image, relative path")
        << QByteArray(R"({"type":"image","media":{"path":" a/b.png "}})") << "image" << MessageType::image
        << "/a/b.png" << kNone << qint64(-1);
    // The type is recognised despite its capital letter, while typeName keeps "Video" as sent. A
    // full web address is not given a leading slash.
    QTest::newRow("PascalCase video, web path")
        << QByteArray(R"({"Type":"Video","Media":{"Path":"https://cdn.example/v.mp4"}})") << "Video"
        << MessageType::video << "https://cdn.example/v.mp4" << kNone << qint64(-1);
    // Media without a path is dropped as a whole, yet the message keeps its file type.
    QTest::newRow("media without a path") << QByteArray(R"({"type":"file","media":{"fileName":"a.txt"}})")
                                          << "file" << MessageType::file << kNone << kNone << qint64(-1);
    // A type that is not recognised is treated as text, with its value kept in typeName as "3".
    QTest::newRow("type as a number")
        << QByteArray(R"({"type":3})") << "3" << MessageType::text << kNone << kNone << qint64(-1);
    QTest::newRow("link card made from the text")
        << QByteArray(R"({"Type":"link_card","Text":" https://a.example/x "})") << "link_card"
        << MessageType::linkCard << kNone << "https://a.example/x" << qint64(-1);
    // A card that carries its own address is used as it is; the message text does not replace it.
    QTest::newRow("link card given")
        << QByteArray(R"({"type":"linkCard","text":"https://other.example",)"
                      R"("LinkCard":{"linkUrl":"https://b.example/y","status":"success"}})")
        << "linkCard" << MessageType::linkCard << kNone << "https://b.example/y" << qint64(-1);
    QTest::newRow("link card without an address")
        << QByteArray(R"({"type":"text","linkCard":{"title":"t"}})") << "text" << MessageType::text << kNone
        << kNone << qint64(-1);
    QTest::newRow("red packet, third spelling")
        << QByteArray(R"({"type":"red_packet","red_packet":{"packetId":5}})") << "red_packet"
        << MessageType::redPacket << kNone << kNone << qint64(5);
    // The order of the keys in the JSON does not decide: red_packet comes first, but redPacket is
    // preferred. Its id given as text, "6", is read as the number 6.
    QTest::newRow("red packet, first spelling wins")
        << QByteArray(R"({"type":"redPacket","red_packet":{"packetId":5},"redPacket":{"packetId":"6"}})")
        << "redPacket" << MessageType::redPacket << kNone << kNone << qint64(6);
    // Unlike a null id, a value of the wrong kind ends the search: "RedPacket" is picked, is no
    // map, and packetId 5 is never reached.
    QTest::newRow("red packet that is no map hides the later spellings")
        << QByteArray(R"({"type":"redPacket","RedPacket":"x","red_packet":{"packetId":5}})") << "redPacket"
        << MessageType::redPacket << kNone << kNone << qint64(-1);
}

void IncomingMessageTest::content() {
    QFETCH(QByteArray, raw);
    const IncomingMessage message = readOrFail(raw, ChatType::direct);
    QTEST(message.typeName, "typeName");
    QTEST(message.type, "type");
    QTEST(message.media ? message.media->path : kNone, "mediaPath");
    QTEST(message.linkCard ? message.linkCard->linkUrl : kNone, "linkUrl");
    if (message.linkCard && message.text.trimmed() == message.linkCard->linkUrl) {
        QCOMPARE(message.linkCard->status, LinkCardStatus::pending);
    }
    // Both branches are qint64 because QTEST needs the same type as the packetId column.
    QTEST(message.redPacket ? message.redPacket->packetId : qint64(-1), "packetId");
}

void IncomingMessageTest::sender_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("senderName");
    QTest::addColumn<QString>("senderAvatar");
    QTest::addColumn<QString>("avatarMediaText");
    QTest::addColumn<QString>("roomAvatar");

    QTest::newRow("nothing") << QByteArray(R"({"id":1})") << kNone << kNone << kNone << kNone;
    // senderAvatar is kept as sent; the choice between the two pictures is made in roomAvatar().
    QTest::newRow("web media wins over the sender avatar")
        << QByteArray(R"({"senderName":"Ben","senderAvatar":"https://cdn.example/s.png",)"
                      R"("senderAvatarMedia":{"path":"https://cdn.example/m.png"}})")
        << "Ben"
        << "https://cdn.example/s.png"
        << R"({"path":"https://cdn.example/m.png"})"
        << "https://cdn.example/m.png";
    // Media sent as a JSON string yields the same text as media sent as a map. The name keeps its
    // blanks, unlike the client id.
    QTest::newRow("PascalCase media as JSON text")
        << QByteArray(
               R"({"SenderName":" Ben ","SenderAvatarMedia":"{\"path\":\"https://cdn.example/m.png\"}"})")
        << " Ben " << kNone << R"({"path":"https://cdn.example/m.png"})"
        << "https://cdn.example/m.png";
    // "/a.png" is no web address, so roomAvatar() takes the sender avatar and trims it, while the
    // senderAvatar field keeps its blanks.
    QTest::newRow("relative media falls back to the sender avatar")
        << QByteArray(
               R"({"senderAvatar":" https://cdn.example/s.png ","senderAvatarMedia":{"path":"/a.png"}})")
        << kNone << " https://cdn.example/s.png "
        << R"({"path":"/a.png"})"
        << "https://cdn.example/s.png";
    // A name of blanks counts as none. The bare path stays in senderAvatar but is not offered as
    // the room's picture.
    QTest::newRow("a bare path is no avatar")
        << QByteArray(R"({"senderName":"  ","SenderAvatar":"avatars/s.png"})") << kNone << "avatars/s.png"
        << kNone << kNone;
}

void IncomingMessageTest::sender() {
    QFETCH(QByteArray, raw);
    const IncomingMessage message = readOrFail(raw, ChatType::direct);
    QTEST(orNone(message.senderName), "senderName");
    QTEST(orNone(message.senderAvatar), "senderAvatar");
    QTEST(orNone(message.senderAvatarMediaText()), "avatarMediaText");
    QTEST(orNone(message.roomAvatar()), "roomAvatar");
}

void IncomingMessageTest::refusesWhatIsNoMap() {
    // The last list holds a map, but in second place: the first entry, 1, decides, and the reader
    // does not look further.
    for (const char* raw : {R"("text")", "42", "null", "[]", R"([1,{"id":2}])"}) {
        QVERIFY2(!IncomingMessage::read(Json::parse(raw), ChatType::direct), raw);
    }
}

// The inbox copy is read by the stored form's reader: it unpacks a message sent as JSON text and keeps the
// flags the open conversation does not read.
void IncomingMessageTest::storedCopyReadsWhatTheStoreKeeps() {
    // The inner message is escaped JSON inside "text", so it reaches the reader as a plain string.
    const Json raw = Json::parse(R"({"data":{"id":50,"senderId":7,"toId":5,"type":"text","isRecalled":true,)"
                                 R"("text":"{\"type\":\"image\",\"media\":{\"path\":\"/p.png\"}}"}})");
    const std::optional<IncomingMessage> message = IncomingMessage::read(raw, ChatType::direct);
    QVERIFY(message);
    // Reading alone leaves the text packed: no media, and the type as written outside. The image
    // appears in storedCopy().
    QVERIFY(!message->media);
    QCOMPARE(message->type, MessageType::text);

    // The argument is the id of the user who keeps the copy. With 7, the sender, the message is
    // their own; with 5, the recipient, it is not.
    const ChatMessage stored = message->storedCopy(7);
    QCOMPARE(stored.id, QStringLiteral("50"));
    QVERIFY(stored.isMe);
    QCOMPARE(stored.type, MessageType::image);
    QVERIFY(stored.media);
    QCOMPARE(stored.media->path, QStringLiteral("/p.png"));
    QCOMPARE(stored.isRecalled, std::optional<bool>(true));
    QVERIFY(!message->storedCopy(5).isMe);
}

PELORA_TEST_GUILESS_MAIN(IncomingMessageTest)
#include "incoming_message_test.moc"
