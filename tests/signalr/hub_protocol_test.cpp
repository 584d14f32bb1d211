/*
 * Checks the hub protocol without a connection: bytes are cut into records by HubFrameReader,
 * records are parsed into message values, and messages are written back to bytes. Most tests are
 * tables of exact input and expected text; describe() turns a parsed message into one line so that
 * a row can state its outcome. A round trip ties the writers to the reader and the parser, and the
 * last table covers how the negotiate and socket addresses are derived from the hub address. No
 * clock or event loop is involved, since the calls return their results directly.
 */
#include "main/test_registry.h"
#include "platform/signalr/hub_frame_reader.h"
#include "platform/signalr/hub_protocol.h"
#include "platform/signalr/hub_urls.h"

#include <QTest>

using namespace hub_protocol;

namespace {

// Joins several lambdas into one callable by inheriting their call operators, so that std::visit
// can pick one by message type.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
// Lets the compiler deduce the lambda types from the initializer; before C++20 an aggregate needs
// this guide spelled out.
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// One line per parsed record, so a table row states the expected outcome plainly.
QString describe(const ParsedRecord& record) {
    // There is no catch-all lambda, so a message type added to ParsedRecord without a line here
    // stops the build.
    return std::visit(Overloaded{
                          [](const InvocationMessage& m) {
                              // The three values go into one arg() call, which fills the places in
                              // a single pass; in chained calls a "%2" inside a message would
                              // itself be replaced. A missing id is shown as "-".
                              return QStringLiteral("invocation id=%1 target=%2 args=%3")
                                  .arg(m.invocationId ? text(*m.invocationId) : QStringLiteral("-"),
                                       text(m.target), text(m.arguments.dump()));
                          },
                          [](const CompletionMessage& m) {
                              // Result and error are appended only when present, so a result of
                              // JSON null reads "result=null" while an absent one leaves no trace.
                              // The two cases must stay distinct.
                              QString line = QStringLiteral("completion id=%1").arg(text(m.invocationId));
                              if (m.result) {
                                  line += QStringLiteral(" result=") + text(m.result->dump());
                              }
                              if (m.error) {
                                  line += QStringLiteral(" error=") + text(*m.error);
                              }
                              return line;
                          },
                          [](const PingMessage&) { return QStringLiteral("ping"); },
                          [](const CloseMessage& m) {
                              return QStringLiteral("close error=%1 reconnect=%2")
                                  .arg(m.error ? text(*m.error) : QStringLiteral("-"),
                                       m.allowReconnect ? "yes" : "no");
                          },
                          [](const UnknownMessage& m) { return QStringLiteral("unknown %1").arg(m.type); },
                          [](const ProtocolError&) { return QStringLiteral("error"); },
                      },
                      record);
}

} // namespace

// The slots share no state: readers and messages are created inside the slot that uses them.
class HubProtocolTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsRecordsAcrossFrames_data();
    void readsRecordsAcrossFrames();
    void errorsNeverQuoteTheRecord();
    void parsesHandshakeResponses_data();
    void parsesHandshakeResponses();
    void writesExactRecords_data();
    void writesExactRecords();
    void writtenMessagesReadBack();
    void derivesAddresses_data();
    void derivesAddresses();
};

// The pending column is the number of bytes the reader still holds after the last frame; 0 means
// that nothing is left waiting.
void HubProtocolTest::readsRecordsAcrossFrames_data() {
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("pending");

    // The byte that ends a record. Frames written without it leave their record open for the next
    // frame.
    const QByteArray rs("\x1e");
    QTest::newRow("one record") << QList<QByteArray>{R"({"type":6})" + rs} << QStringList{"ping"} << 0;
    QTest::newRow("record split across frames")
        << QList<QByteArray>{R"({"type":1,"target":"Re)", R"(cv","arguments":[1,"a"]})" + rs}
        << QStringList{R"(invocation id=- target=Recv args=[1,"a"])"} << 0;
    // The record is complete as JSON after the first frame, but it is the separator that ends it,
    // not the closing brace.
    QTest::newRow("separator alone in the next frame")
        << QList<QByteArray>{R"({"type":6})", rs} << QStringList{"ping"} << 0;
    QTest::newRow("record split in three")
        << QList<QByteArray>{R"({"ty)", R"(pe":3,"invocationId")", R"(:"1","result":42})" + rs}
        << QStringList{"completion id=1 result=42"} << 0;
    QTest::newRow("two records in one frame")
        << QList<QByteArray>{R"({"type":6})" + rs + R"({"type":3,"invocationId":"1","result":{"a":[true]}})" +
                             rs}
        << QStringList{"ping", R"(completion id=1 result={"a":[true]})"} << 0;
    QTest::newRow("frame ends inside the second record")
        << QList<QByteArray>{R"({"type":6})" + rs + R"({"type":3,"invo)",
                             R"(cationId":"2","error":"boom"})" + rs}
        << QStringList{"ping", "completion id=2 error=boom"} << 0;
    // The 8 bytes are {"type": from the unfinished record. The finished ping and its separator are
    // no longer held.
    QTest::newRow("unfinished record waits")
        << QList<QByteArray>{R"({"type":6})" + rs + R"({"type":)"} << QStringList{"ping"} << 8;
    // The leading separator, the doubled one and the one alone in the second frame each enclose
    // nothing; they yield neither a message nor an error.
    QTest::newRow("empty records are skipped")
        << QList<QByteArray>{rs + R"({"type":6})" + rs + rs, rs} << QStringList{"ping"} << 0;
    // é is two bytes in UTF-8; the frame boundary falls between them.
    QTest::newRow("multi-byte character split across frames")
        << QList<QByteArray>{QByteArray(R"({"type":1,"target":"T","arguments":[")") + char(0xc3),
                             QByteArray(1, char(0xa9)) + R"("]})" + rs}
        << QStringList{QString::fromUtf8(R"(invocation id=- target=T args=["é"])")} << 0;
    // A bad record costs just itself: the reader cuts at separators without regard to content, so
    // the ping behind it is still found.
    QTest::newRow("invalid JSON is an error and the next record still reads")
        << QList<QByteArray>{R"({"type":1,)" + rs + R"({"type":6})" + rs} << QStringList{"error", "ping"}
        << 0;
    // The byte 0xff cannot occur in UTF-8, so the record is refused although its JSON structure is
    // whole.
    QTest::newRow("invalid UTF-8") << QList<QByteArray>{QByteArray(R"({"type":1,"target":")") + char(0xff) +
                                                        R"("})" + rs}
                                   << QStringList{"error"} << 0;
    QTest::newRow("not an object") << QList<QByteArray>{"[1,2]" + rs} << QStringList{"error"} << 0;
    QTest::newRow("no type") << QList<QByteArray>{R"({"target":"x"})" + rs} << QStringList{"error"} << 0;
    // Types are not converted: the text "6" is not taken for a ping.
    QTest::newRow("type as text") << QList<QByteArray>{R"({"type":"6"})" + rs} << QStringList{"error"} << 0;
    // An unknown number is reported apart from an error, so the caller can tell a message it does
    // not support from a broken one.
    QTest::newRow("unknown type is reported")
        << QList<QByteArray>{R"({"type":99,"x":1})" + rs} << QStringList{"unknown 99"} << 0;
    QTest::newRow("stream item is not handled")
        << QList<QByteArray>{R"({"type":2,"invocationId":"1","item":1})" + rs} << QStringList{"unknown 2"}
        << 0;
    QTest::newRow("invocation asking for a result")
        << QList<QByteArray>{R"({"type":1,"invocationId":"7","target":"Echo","arguments":[{"a":null}]})" + rs}
        << QStringList{R"(invocation id=7 target=Echo args=[{"a":null}])"} << 0;
    // Missing arguments read as an empty list, so handlers get an array in this case too;
    // arguments of another type, as in the next row, are an error.
    QTest::newRow("invocation without arguments") << QList<QByteArray>{R"({"type":1,"target":"Tick"})" + rs}
                                                  << QStringList{"invocation id=- target=Tick args=[]"} << 0;
    QTest::newRow("invocation with an object for arguments")
        << QList<QByteArray>{R"({"type":1,"target":"T","arguments":{}})" + rs} << QStringList{"error"} << 0;
    QTest::newRow("invocation without target")
        << QList<QByteArray>{R"({"type":1,"arguments":[]})" + rs} << QStringList{"error"} << 0;
    // A null result is a value that is present; the next row, with no result field, must read
    // differently.
    QTest::newRow("completion with null result")
        << QList<QByteArray>{R"({"type":3,"invocationId":"4","result":null})" + rs}
        << QStringList{"completion id=4 result=null"} << 0;
    QTest::newRow("completion without result")
        << QList<QByteArray>{R"({"type":3,"invocationId":"5"})" + rs} << QStringList{"completion id=5"} << 0;
    // The two fields exclude each other, so neither is preferred and the record is refused.
    QTest::newRow("completion with result and error")
        << QList<QByteArray>{R"({"type":3,"invocationId":"6","result":1,"error":"x"})" + rs}
        << QStringList{"error"} << 0;
    // Ids are strings; the number 6 is not turned into "6".
    QTest::newRow("completion with a numeric id")
        << QList<QByteArray>{R"({"type":3,"invocationId":6,"result":1})" + rs} << QStringList{"error"} << 0;
    QTest::newRow("close with error and reconnect")
        << QList<QByteArray>{R"({"type":7,"error":"bye","allowReconnect":true})" + rs}
        << QStringList{"close error=bye reconnect=yes"} << 0;
    // Reconnecting must be allowed explicitly: a missing allowReconnect reads as no.
    QTest::newRow("bare close") << QList<QByteArray>{R"({"type":7})" + rs}
                                << QStringList{"close error=- reconnect=no"} << 0;
    // A text is not taken for a boolean, nor does it fall back to the default; the whole record is
    // an error.
    QTest::newRow("close with a text for allowReconnect")
        << QList<QByteArray>{R"({"type":7,"allowReconnect":"true"})" + rs} << QStringList{"error"} << 0;
}

void HubProtocolTest::readsRecordsAcrossFrames() {
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QStringList, expected);
    QFETCH(int, pending);

    // One reader serves all frames of a row, because it carries the unfinished tail from one
    // feed() to the next. A reader per frame would lose split records.
    HubFrameReader reader;
    QStringList seen;
    for (const QByteArray& frame : frames) {
        // The length is passed explicitly, so the view covers exactly the bytes of the frame and
        // does not depend on a terminator.
        for (const std::string& record : reader.feed(std::string_view(frame.constData(), frame.size()))) {
            seen << describe(parseMessage(record));
        }
    }
    QCOMPARE(seen, expected);
    // Cast because QCOMPARE wants both sides to have the same type.
    QCOMPARE(int(reader.pendingSize()), pending);
}

void HubProtocolTest::errorsNeverQuoteTheRecord() {
    // Error texts reach logs: they must not carry message content.
    for (const char* record :
         {R"({"type":1,"target":"secret-text)", R"({"type":1,"target":secret})", "secret"}) {
        // Three ways to fail: text cut off inside a string, a bare word where a value belongs, and
        // no JSON object at all. The JSON library's own messages quote the last token read, so
        // passing them on unchanged would leak the word.
        const auto parsed = parseMessage(record);
        const auto* error = std::get_if<ProtocolError>(&parsed);
        QVERIFY(error);
        QVERIFY2(error->text.find("secret") == std::string::npos, error->text.c_str());
    }
}

void HubProtocolTest::parsesHandshakeResponses_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("expected");

    QTest::newRow("accepted") << QByteArray("{}") << "accepted";
    // Fields other than error do not affect the outcome.
    QTest::newRow("accepted with a minor version") << QByteArray(R"({"minorVersion":1})") << "accepted";
    // A null error counts as no error, while the number 5 in a later row is a malformed answer and
    // not a refusal.
    QTest::newRow("accepted with null error") << QByteArray(R"({"error":null})") << "accepted";
    QTest::newRow("refused") << QByteArray(R"({"error":"Requested protocol 'x' is not available."})")
                             << "refused: Requested protocol 'x' is not available.";
    QTest::newRow("error of the wrong type") << QByteArray(R"({"error":5})") << "protocol error";
    QTest::newRow("not JSON") << QByteArray("HTTP/1.1 200") << "protocol error";
    QTest::newRow("not an object") << QByteArray("[]") << "protocol error";
}

void HubProtocolTest::parsesHandshakeResponses() {
    QFETCH(QByteArray, record);
    QFETCH(QString, expected);

    const ParsedHandshake parsed = parseHandshakeResponse(record.toStdString());
    // Stays in place when the result holds no HandshakeResponse, so a malformed answer and a
    // refusal by the server end in different texts.
    QString seen = QStringLiteral("protocol error");
    if (const auto* response = std::get_if<HandshakeResponse>(&parsed)) {
        seen = response->error ? QStringLiteral("refused: ") + text(*response->error)
                               : QStringLiteral("accepted");
    }
    QCOMPARE(seen, expected);
}

// The writers run while the table is built, so the rows hold finished bytes and the test itself
// merely compares them.
void HubProtocolTest::writesExactRecords_data() {
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray rs("\x1e");
    const auto bytes = [](const std::string& s) { return QByteArray::fromStdString(s); };
    QTest::newRow("handshake request")
        << bytes(writeHandshakeRequest()) << R"({"protocol":"json","version":1})" + rs;
    QTest::newRow("invocation with id")
        << bytes(writeInvocation({"0", "Add", nlohmann::ordered_json::parse(R"([1,"é",{"b":2,"a":1}])")}))
        << QString::fromUtf8(
               R"({"type":1,"invocationId":"0","target":"Add","arguments":[1,"é",{"b":2,"a":1}]})")
                   .toUtf8() +
               rs;
    // Without an id the field is left out altogether, not written as null.
    QTest::newRow("invocation without id")
        << bytes(writeInvocation({std::nullopt, "Notify", nlohmann::ordered_json::array({true})}))
        << R"({"type":1,"target":"Notify","arguments":[true]})" + rs;
    // A default-constructed JSON value is null, and it is written as [] so that the record still
    // holds the array a reader requires.
    QTest::newRow("null arguments go out as an empty list")
        << bytes(writeInvocation({std::nullopt, "Notify", nlohmann::ordered_json()}))
        << R"({"type":1,"target":"Notify","arguments":[]})" + rs;
    QTest::newRow("ping") << bytes(writePing()) << R"({"type":6})" + rs;
    // The explicit JSON value makes the result present but null, so the field is written. With
    // std::nullopt, as in the next row, it would be missing.
    QTest::newRow("completion with result")
        << bytes(writeCompletion({"3", nlohmann::ordered_json(nullptr), {}}))
        << R"({"type":3,"invocationId":"3","result":null})" + rs;
    QTest::newRow("completion with error") << bytes(writeCompletion({"3", std::nullopt, "no"}))
                                           << R"({"type":3,"invocationId":"3","error":"no"})" + rs;
    QTest::newRow("close") << bytes(writeClose({"bye", true}))
                           << R"({"type":7,"error":"bye","allowReconnect":true})" + rs;
}

void HubProtocolTest::writesExactRecords() {
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, expected);
    // The trailing separator belongs to the comparison: a writer returns a record that is ready to
    // send.
    QCOMPARE(written, expected);
}

void HubProtocolTest::writtenMessagesReadBack() {
    // Covers the optional parts both present and absent, including a completion with neither
    // result nor error, and arguments with a fraction, a negative number and null.
    const std::vector<ParsedRecord> messages{
        InvocationMessage{"12", "Send", nlohmann::ordered_json::parse(R"([{"z":1,"a":[1.5,-2,null]},"x"])")},
        InvocationMessage{std::nullopt, "Fire", nlohmann::ordered_json::array()},
        CompletionMessage{"1", nlohmann::ordered_json::parse(R"({"ok":true})"), std::nullopt},
        CompletionMessage{"2", std::nullopt, "failed"},
        CompletionMessage{"3", std::nullopt, std::nullopt},
        PingMessage{},
        CloseMessage{std::nullopt, false},
        CloseMessage{"gone", true},
    };
    std::string stream;
    for (const auto& message : messages) {
        // The records are joined with nothing in between, so the separators added by the writers
        // are all the reader has to cut by.
        stream += writeMessage(message);
    }
    HubFrameReader reader;
    std::vector<ParsedRecord> read;
    for (const std::string& record : reader.feed(stream)) {
        read.push_back(parseMessage(record));
    }
    // Compares count, order, type and content at once, so a field dropped by either the writer or
    // the parser shows up here.
    QVERIFY(read == messages);
    // Text that is not UTF-8 cannot go on the wire.
    QVERIFY_THROWS_EXCEPTION(nlohmann::json::exception, writeInvocation({std::nullopt, std::string("bad\xff"),
                                                                         nlohmann::ordered_json::array()}));
}

void HubProtocolTest::derivesAddresses_data() {
    QTest::addColumn<QString>("hub");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("negotiate");
    QTest::addColumn<QString>("socket");

    // Negotiation extends the path with /negotiate and keeps http; the socket address keeps the
    // path and changes http to ws. With an empty token there is no access_token parameter.
    QTest::newRow("plain http") << "http://127.0.0.1:5000/hub"
                                << ""
                                << "http://127.0.0.1:5000/hub/negotiate?negotiateVersion=1"
                                << "ws://127.0.0.1:5000/hub?id=ct1";
    // The hub's own query parameters come first, then id, then the token; https becomes wss.
    QTest::newRow("https with a query and a token")
        << "https://im.example.org/chatHub?encSessionId=0123abcd"
        << "abc.def"
        << "https://im.example.org/chatHub/negotiate?encSessionId=0123abcd&negotiateVersion=1"
        << "wss://im.example.org/chatHub?encSessionId=0123abcd&id=ct1&access_token=abc.def";
    // The slash is not doubled before negotiate, yet the socket address keeps it as given.
    QTest::newRow("trailing slash") << "https://h/hub/"
                                    << ""
                                    << "https://h/hub/negotiate?negotiateVersion=1"
                                    << "wss://h/hub/?id=ct1";
    // Escapes already in the hub address stay as they are: %2B must not become %252B, nor a bare
    // plus. In the token, + / = become %2B %2F %3D.
    QTest::newRow("reserved characters are encoded")
        << "http://h/hub?a=1%2B2"
        << "x+y/z=="
        << "http://h/hub/negotiate?a=1%2B2&negotiateVersion=1"
        << "ws://h/hub?a=1%2B2&id=ct1&access_token=x%2By%2Fz%3D%3D";
    // The scheme is mapped the other way too: a wss address negotiates over https, and the port is
    // kept.
    QTest::newRow("ws address") << "wss://h:81/hub"
                                << ""
                                << "https://h:81/hub/negotiate?negotiateVersion=1"
                                << "wss://h:81/hub?id=ct1";
}

void HubProtocolTest::derivesAddresses() {
    QFETCH(QString, hub);
    QFETCH(QString, token);
    QFETCH(QString, negotiate);
    QFETCH(QString, socket);

    // Strict parsing rejects a malformed address where the default mode would try to repair it, so
    // a typing error in a row fails at the check below.
    const QUrl url(hub, QUrl::StrictMode);
    QVERIFY(url.isValid());
    // Fully encoded text shows the escapes as they are sent; other formats may decode some of them
    // and hide a difference.
    QCOMPARE(hub_urls::negotiateUrl(url).toString(QUrl::FullyEncoded), negotiate);
    QCOMPARE(hub_urls::webSocketUrl(url, QStringLiteral("ct1"), token).toString(QUrl::FullyEncoded), socket);
}

// The generated .moc file is included after the class because Q_OBJECT is used inside this .cpp.
PELORA_TEST_GUILESS_MAIN(HubProtocolTest)
#include "hub_protocol_test.moc"
