#include "main/test_registry.h"
#include "utils/json/json_reader.h"

#include <QTest>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace {

Json parse(const QString& text) {
    return Json::parse(text.toStdString());
}

// "-" for unreadable, else the value's text.
template <typename T> QString shown(const std::optional<T>& value) {
    if (!value) {
        return QStringLiteral("-");
    }
    if constexpr (std::is_same_v<T, QString>) {
        return *value;
    } else {
        return QString::number(*value);
    }
}

} // namespace

class JsonReaderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void findsCamelThenPascal_data();
    void findsCamelThenPascal();
    void readsIntegers_data();
    void readsIntegers();
    void readsDoubles_data();
    void readsDoubles();
    void readsText_data();
    void readsText();
    void readsBooleansByPolicy_data();
    void readsBooleansByPolicy();
    void readsObjects_data();
    void readsObjects();
};

void JsonReaderTest::findsCamelThenPascal_data() {
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("camel");
    QTest::addColumn<QString>("pascal");   // empty: derived
    QTest::addColumn<QString>("expected"); // the value's JSON, "-" when nothing is found

    QTest::newRow("camel only") << R"({"roomId": 1})"
                                << "roomId"
                                << ""
                                << "1";
    QTest::newRow("pascal only") << R"({"RoomId": 2})"
                                 << "roomId"
                                 << ""
                                 << "2";
    QTest::newRow("camel wins") << R"({"RoomId": 2, "roomId": 1})"
                                << "roomId"
                                << ""
                                << "1";
    QTest::newRow("null camel falls through") << R"({"roomId": null, "RoomId": 2})"
                                              << "roomId"
                                              << ""
                                              << "2";
    QTest::newRow("unreadable camel does not fall through") << R"({"roomId": "abc", "RoomId": 2})"
                                                            << "roomId"
                                                            << ""
                                                            << R"("abc")";
    QTest::newRow("both null") << R"({"roomId": null, "RoomId": null})"
                               << "roomId"
                               << ""
                               << "-";
    QTest::newRow("neither") << R"({"other": 1})"
                             << "roomId"
                             << ""
                             << "-";
    QTest::newRow("explicit pascal") << R"({"AvatarURL": "a"})"
                                     << "avatarUrl"
                                     << "AvatarURL"
                                     << R"("a")";
    QTest::newRow("explicit pascal, derived one ignored") << R"({"AvatarUrl": "a"})"
                                                          << "avatarUrl"
                                                          << "AvatarURL"
                                                          << "-";
    QTest::newRow("key without a lower-case first letter") << R"({"_id": 3})"
                                                           << "_id"
                                                           << ""
                                                           << "3";
    QTest::newRow("not an object") << R"([{"roomId": 1}])"
                                   << "roomId"
                                   << ""
                                   << "-";
}

void JsonReaderTest::findsCamelThenPascal() {
    QFETCH(QString, object);
    QFETCH(QString, camel);
    QFETCH(QString, pascal);
    QFETCH(QString, expected);

    const Json json = parse(object);
    const std::string camelKey = camel.toStdString();
    const std::string pascalKey = pascal.toStdString();
    const JsonKey key = pascal.isEmpty() ? JsonKey(camelKey) : JsonKey(camelKey, pascalKey);
    const Json* found = JsonReader::find(json, key);
    QCOMPARE(found ? QString::fromStdString(found->dump()) : QStringLiteral("-"), expected);
}

void JsonReaderTest::readsIntegers_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("asInt"); // "-" when unreadable
    QTest::addColumn<QString>("asInt64");

    QTest::newRow("integer") << "42"
                             << "42"
                             << "42";
    QTest::newRow("negative integer") << "-7"
                                      << "-7"
                                      << "-7";
    QTest::newRow("number truncated") << "42.9"
                                      << "42"
                                      << "42";
    QTest::newRow("negative number truncated toward zero") << "-42.9"
                                                           << "-42"
                                                           << "-42";
    QTest::newRow("numeric text") << R"("42")"
                                  << "42"
                                  << "42";
    QTest::newRow("numeric text with blanks") << R"(" 42 ")"
                                              << "42"
                                              << "42";
    QTest::newRow("signed text") << R"("+7")"
                                 << "7"
                                 << "7";
    QTest::newRow("decimal text is no integer") << R"("42.5")"
                                                << "-"
                                                << "-";
    QTest::newRow("hex text is no decimal") << R"("0x10")"
                                            << "-"
                                            << "-";
    QTest::newRow("word") << R"("abc")"
                          << "-"
                          << "-";
    QTest::newRow("empty text") << R"("")"
                                << "-"
                                << "-";
    QTest::newRow("boolean") << "true"
                             << "-"
                             << "-";
    QTest::newRow("null") << "null"
                          << "-"
                          << "-";
    QTest::newRow("object") << R"({"a": 1})"
                            << "-"
                            << "-";
    QTest::newRow("64-bit id") << "9007199254740993"
                               << "-"
                               << "9007199254740993";
    QTest::newRow("64-bit id as text") << R"("9007199254740993")"
                                       << "-"
                                       << "9007199254740993";
    QTest::newRow("just above int") << "2147483648"
                                    << "-"
                                    << "2147483648";
    QTest::newRow("int minimum") << "-2147483648"
                                 << "-2147483648"
                                 << "-2147483648";
    QTest::newRow("above 64 bits") << "18446744073709551615"
                                   << "-"
                                   << "-";
    QTest::newRow("huge number") << "1e300"
                                 << "-"
                                 << "-";
}

void JsonReaderTest::readsIntegers() {
    QFETCH(QString, value);
    QFETCH(QString, asInt);
    QFETCH(QString, asInt64);

    const Json json = parse(value);
    QCOMPARE(shown(JsonReader::toIntOpt(json)), asInt);
    QCOMPARE(shown(JsonReader::toInt64Opt(json)), asInt64);
    // The plain forms give 0 where the optional ones give nothing, and the same value otherwise.
    QCOMPARE(JsonReader::toInt(json), asInt == "-" ? 0 : asInt.toInt());
    QCOMPARE(JsonReader::toInt64(json), asInt64 == "-" ? 0 : asInt64.toLongLong());
    // Keyed, through the PascalCase spelling.
    const Json object = {{"Count", json}};
    QCOMPARE(shown(JsonReader::readInt64Opt(object, "count")), asInt64);
}

void JsonReaderTest::readsDoubles_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected"); // "-" when unreadable

    QTest::newRow("number") << "1.5"
                            << "1.5";
    QTest::newRow("integer") << "7"
                             << "7";
    QTest::newRow("numeric text with blanks") << R"(" 2.5 ")"
                                              << "2.5";
    QTest::newRow("exponent text") << R"("1e3")"
                                   << "1000";
    QTest::newRow("word") << R"("abc")"
                          << "-";
    QTest::newRow("not-a-number text") << R"("nan")"
                                       << "-";
    QTest::newRow("infinity text") << R"("inf")"
                                   << "-";
    QTest::newRow("boolean") << "true"
                             << "-";
    QTest::newRow("null") << "null"
                          << "-";
}

void JsonReaderTest::readsDoubles() {
    QFETCH(QString, value);
    QFETCH(QString, expected);

    const Json json = parse(value);
    QCOMPARE(shown(JsonReader::toDoubleOpt(json)), expected);
    QCOMPARE(JsonReader::toDouble(json, -1.0), expected == "-" ? -1.0 : expected.toDouble());
}

void JsonReaderTest::readsText_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected"); // "-" when unreadable

    QTest::newRow("text") << R"("小明")"
                          << "小明";
    QTest::newRow("empty text") << R"("")"
                                << "";
    QTest::newRow("integer id") << "10086"
                                << "10086";
    QTest::newRow("64-bit id") << "9007199254740993"
                               << "9007199254740993";
    QTest::newRow("number") << "1.5"
                            << "1.5";
    QTest::newRow("boolean") << "true"
                             << "-";
    QTest::newRow("null") << "null"
                          << "-";
    QTest::newRow("object") << "{}"
                            << "-";
    QTest::newRow("list") << R"(["a"])"
                          << "-";
}

void JsonReaderTest::readsText() {
    QFETCH(QString, value);
    QFETCH(QString, expected);

    const Json json = parse(value);
    QCOMPARE(shown(JsonReader::toTextOpt(json)), expected);
    QCOMPARE(JsonReader::toText(json, QStringLiteral("?")), expected == "-" ? QStringLiteral("?") : expected);
}

void JsonReaderTest::readsBooleansByPolicy_data() {
    QTest::addColumn<QString>("value");
    // One letter per policy in the order General, MessageFlag, RoomPin, HubPayload, Community, GroupResult,
    // BooleanOnly: T true, F false, - unreadable.
    QTest::addColumn<QString>("expected");

    QTest::newRow("true") << "true"
                          << "TTTTTTT";
    QTest::newRow("false") << "false"
                           << "FFFFFFF";
    QTest::newRow("1") << "1"
                       << "TTTTT--";
    QTest::newRow("1.0") << "1.0"
                         << "TTTTT--";
    QTest::newRow("2") << "2"
                       << "TTFTT--";
    QTest::newRow("-1") << "-1"
                        << "TTFTT--";
    QTest::newRow("0") << "0"
                       << "FFFFF--";
    QTest::newRow("0.5") << "0.5"
                         << "TTFTT--";
    QTest::newRow("text true") << R"("true")"
                               << "TTFTTT-";
    QTest::newRow("text TRUE") << R"("TRUE")"
                               << "FFFFFT-";
    QTest::newRow("text True") << R"("True")"
                               << "FFFFFT-";
    QTest::newRow("text 1") << R"("1")"
                            << "TFTTTF-";
    QTest::newRow("text yes") << R"("yes")"
                              << "TFFTFF-";
    QTest::newRow("text y") << R"("y")"
                            << "TFFFFF-";
    QTest::newRow("text false") << R"("false")"
                                << "FFFFFF-";
    QTest::newRow("text 0") << R"("0")"
                            << "FFFFFF-";
    QTest::newRow("text 2") << R"("2")"
                            << "FFFFFF-";
    QTest::newRow("text with blanks") << R"(" true ")"
                                      << "FFFFFF-";
    QTest::newRow("null") << "null"
                          << "-------";
    QTest::newRow("object") << "{}"
                            << "-------";
    QTest::newRow("list") << "[true]"
                          << "-------";
}

void JsonReaderTest::readsBooleansByPolicy() {
    QFETCH(QString, value);
    QFETCH(QString, expected);

    const BoolPolicy policies[] = {BoolPolicy::General,    BoolPolicy::MessageFlag, BoolPolicy::RoomPin,
                                   BoolPolicy::HubPayload, BoolPolicy::Community,   BoolPolicy::GroupResult,
                                   BoolPolicy::BooleanOnly};
    const Json json = parse(value);
    const Json object = {{"IsTop", json}};
    QString got;
    QString gotPlain;
    QString gotKeyed;
    for (BoolPolicy policy : policies) {
        const std::optional<bool> read = JsonReader::toBoolOpt(json, policy);
        got += !read ? u'-' : (*read ? u'T' : u'F');
        gotPlain += JsonReader::toBool(json, policy) ? u'T' : u'F';
        gotKeyed += JsonReader::readBool(object, "isTop", policy) ? u'T' : u'F';
    }
    QCOMPARE(got, expected);
    // The plain forms read unreadable as false.
    QString plain = expected;
    plain.replace(u'-', u'F');
    QCOMPARE(gotPlain, plain);
    QCOMPARE(gotKeyed, plain);
}

void JsonReaderTest::readsObjects_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected"); // the object's JSON, "-" when there is none

    QTest::newRow("object") << R"({"b": 1, "a": 2})"
                            << R"({"b":1,"a":2})";
    QTest::newRow("empty object") << "{}"
                                  << "{}";
    QTest::newRow("object as text") << R"("{\"b\": 1, \"a\": [2]}")"
                                    << R"({"b":1,"a":[2]})";
    QTest::newRow("object as text with blanks") << R"(" {\"a\": 1} ")"
                                                << R"({"a":1})";
    QTest::newRow("list as text") << R"("[1, 2]")"
                                  << "-";
    QTest::newRow("number as text") << R"("5")"
                                    << "-";
    QTest::newRow("broken text") << R"("{\"a\": ")"
                                 << "-";
    QTest::newRow("plain text") << R"("hello")"
                                << "-";
    QTest::newRow("list") << R"([{"a": 1}])"
                          << "-";
    QTest::newRow("number") << "5"
                            << "-";
    QTest::newRow("null") << "null"
                          << "-";
}

void JsonReaderTest::readsObjects() {
    QFETCH(QString, value);
    QFETCH(QString, expected);

    const Json json = parse(value);
    const std::optional<Json> object = JsonReader::toObject(json);
    QCOMPARE(object ? QString::fromStdString(object->dump()) : QStringLiteral("-"), expected);
    const Json holder = {{"Extra", json}};
    const std::optional<Json> keyed = JsonReader::readObject(holder, "extra");
    QCOMPARE(keyed ? QString::fromStdString(keyed->dump()) : QStringLiteral("-"), expected);
}

PELORA_TEST_GUILESS_MAIN(JsonReaderTest)
#include "json_reader_test.moc"
