// The one failure classifier (exceptions by type, answers by status and body) and the retry policies of
// the token renewal, the REST request, the uploader and the hub invocation, read through it.

#include "call/rtc_token_renewer.h"
#include "configs/server.h"
#include "local/message_payload_error.h"
#include "main/test_registry.h"
#include "platform/signalr/hub_error.h"
#include "session/token_renewal_policy.h"
#include "signal/hub_invoke_policy.h"
#include "uploads/storage_multipart_uploader.h"
#include "utils/async/with_timeout.h"
#include "utils/crypto_session_error.h"
#include "utils/envelope_authentication_error.h"
#include "utils/failure_classifier.h"
#include "utils/failure_error.h"
#include "utils/http_response.h"
#include "utils/json/json_format_error.h"
#include "utils/json/json_parse.h"
#include "utils/network_error.h"
#include "utils/rest_send_policy.h"
#include "utils/retry_policy.h"
#include "utils/transport_limits.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

// Checks table by table how a failure becomes a FailureKind and how the retry policies act on that
// kind. Qt Test runs each _data slot first, then the slot it is named after once per row, which
// fetches its columns by name. Exceptions travel through the tables as std::exception_ptr and
// policies as functions, so one short body serves every row of its table. The cases share no
// state, so rows can be added without regard to order. The declarations here register the column
// types with Qt's meta-type system, which stores the table cells.
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(FailureKind)
Q_DECLARE_METATYPE(std::optional<FailureKind>)

char* toString(FailureKind kind) {
    // QCOMPARE prints a mismatch through this overload and frees the text with delete[], so it
    // must be a heap copy and not the pointer failureKindName returns.
    return qstrdup(failureKindName(kind));
}

// Qt Test pairs the slots by name alone: a table must be called exactly like its test plus _data,
// or the QFETCH lines of that test find no data.
class FailureClassifierTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void exceptions_data();
    void exceptions();
    void statuses_data();
    void statuses();
    void responses_data();
    void responses();
    void apiCodes_data();
    void apiCodes();
    void policies_data();
    void policies();
    void delays_data();
    void delays();
};

namespace {

// Runs f and captures what it throws with its real type. It serves errors that only the JSON
// library itself can create, as its exception classes have no public constructors.
template <typename F> std::exception_ptr thrownBy(F&& f) {
    try {
        f();
    } catch (...) {
        return std::current_exception();
    }
    // When f throws nothing the result is null, which the classifier calls rejected. The rows
    // built with this helper expect malformed, so a call that stops throwing makes its row fail.
    return nullptr;
}

using PolicyOf = std::function<const RetryPolicy&()>;

} // namespace

// The macro specialises a template of Qt's and so must stand at global scope, outside the unnamed
// namespace, and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(PolicyOf)

void FailureClassifierTest::exceptions_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<FailureKind>("kind");
    // Streams the cells in the order of the addColumn calls above; Qt Test matches them by
    // position and checks the type of each.
    auto row = [](const char* name, std::exception_ptr error, FailureKind kind) {
        QTest::newRow(name) << error << kind;
    };
    // make_exception_ptr keeps the static type of its argument, so the classifier meets exactly
    // the class written in the row.
    row("socket error", std::make_exception_ptr(NetworkError("Connection refused")), FailureKind::network);
    // Once told apart by the words in its text; the type says it all.
    row("socket error without telling words",
        std::make_exception_ptr(NetworkError("Host a.invalid not found")), FailureKind::network);
    row("time-out", std::make_exception_ptr(TimeoutError("part upload timed out")), FailureKind::timeout);
    row("no API origin answers",
        std::make_exception_ptr(HostSelectionException(QStringLiteral("No reachable host available"))),
        FailureKind::network);
    row("reply too large", std::make_exception_ptr(ResponseTooLargeError()), FailureKind::rejected);
    row("redirect refused", std::make_exception_ptr(RedirectRefusedError()), FailureKind::rejected);
    row("strict reader", std::make_exception_ptr(JsonFormatError("not an object")), FailureKind::malformed);
    // The text ends where the value of "a" should begin, so the parser throws. The next row throws
    // another class of the same library, by asking a number for a string, and both must come out
    // as malformed.
    row("JSON parse error", thrownBy([] { (void)JsonParse::parse("{\"a\":"); }), FailureKind::malformed);
    row("JSON type error", thrownBy([] { (void)JsonParse::Json(1).get<std::string>(); }),
        FailureKind::malformed);
    // std::invalid_argument, which std::stoll throws for text without a number, derives from
    // std::logic_error. A plain logic_error is rejected further down, so the classifier has to
    // recognise the derived class before it falls back to its base.
    row("unreadable value", std::make_exception_ptr(std::invalid_argument("stoll")), FailureKind::malformed);
    // A CryptoSessionError carries the kind its thrower chose: this row and the next use the same
    // class and differ only in that argument.
    row("handshake refused",
        std::make_exception_ptr(CryptoSessionError(FailureKind::malformed, "Handshake failed: kid unknown")),
        FailureKind::malformed);
    row("session missing",
        std::make_exception_ptr(CryptoSessionError(FailureKind::rejected, "Session missing")),
        FailureKind::rejected);
    row("envelope does not open", std::make_exception_ptr(EnvelopeAuthenticationError()),
        FailureKind::malformed);
    row("stored payload under another key", std::make_exception_ptr(MessagePayloadAuthError("x")),
        FailureKind::malformed);
    row("hub connection closed",
        std::make_exception_ptr(HubError(FailureKind::network, QStringLiteral("the connection was closed"))),
        FailureKind::network);
    // The text says "timeout" on purpose: the kind stored in the error decides, not its words.
    row("hub method refused",
        std::make_exception_ptr(HubError(FailureKind::rejected, QStringLiteral("timeout"))),
        FailureKind::rejected);
    // Words in a plain error's text decide nothing.
    row("plain error speaking of a reset",
        std::make_exception_ptr(std::runtime_error("Connection reset by peer, socket timeout")),
        FailureKind::rejected);
    row("program state error", std::make_exception_ptr(std::logic_error("state")), FailureKind::rejected);
    // An int has no std::exception base, so it reaches the classifier's last resort, which is
    // rejected and not an escaping exception.
    row("not a std::exception", std::make_exception_ptr(42), FailureKind::rejected);
    // std::rethrow_exception needs a non-null pointer, so a null one has to be answered before any
    // rethrow.
    row("no failure", std::exception_ptr(), FailureKind::rejected);
}

void FailureClassifierTest::exceptions() {
    QFETCH(std::exception_ptr, error);
    QFETCH(FailureKind, kind);
    QCOMPARE(FailureClassifier::ofException(error), kind);
}

void FailureClassifierTest::statuses_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<FailureKind>("kind");
    // A status of 0 means that no HTTP status arrived, which counts as a network failure.
    QTest::newRow("no status") << 0 << FailureKind::network;
    // Among the 4xx rows, 400, 403, 404 and 415 are rejected, while three stand apart: 401 is
    // unauthorised, 408 is a time-out and 429 is grouped with the 5xx rows as network.
    QTest::newRow("400") << 400 << FailureKind::rejected;
    QTest::newRow("401") << 401 << FailureKind::unauthorised;
    QTest::newRow("403") << 403 << FailureKind::rejected;
    QTest::newRow("404") << 404 << FailureKind::rejected;
    QTest::newRow("408") << 408 << FailureKind::timeout;
    QTest::newRow("415") << 415 << FailureKind::rejected;
    QTest::newRow("429") << 429 << FailureKind::network;
    QTest::newRow("500") << 500 << FailureKind::network;
    QTest::newRow("503") << 503 << FailureKind::network;
    // Together with 500 this row pins both ends of the 5xx range.
    QTest::newRow("599") << 599 << FailureKind::network;
    QTest::newRow("302 not followed") << 302 << FailureKind::malformed;
}

void FailureClassifierTest::statuses() {
    QFETCH(int, status);
    QFETCH(FailureKind, kind);
    QCOMPARE(FailureClassifier::ofStatus(status), kind);
}

void FailureClassifierTest::responses_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<FailureKind>>("kind");
    // The empty optional says that the answer is usable, which is different from every
    // FailureKind.
    const std::optional<FailureKind> none;
    QTest::newRow("200 JSON") << 200 << QByteArray(R"({"code":200})") << none;
    QTest::newRow("204 empty") << 204 << QByteArray() << none;
    // White space counts as no body, so under a 200 it passes like the empty 204 above; only a
    // body with content has to be JSON.
    QTest::newRow("200 blank") << 200 << QByteArray(" \n") << none;
    QTest::newRow("200 not JSON") << 200 << QByteArray("<html>busy</html>")
                                  << std::optional<FailureKind>(FailureKind::malformed);
    // Starts like valid JSON but lacks the closing brace, so a check of the first character alone
    // would miss it.
    QTest::newRow("200 cut short") << 200 << QByteArray(R"({"code":2)")
                                   << std::optional<FailureKind>(FailureKind::malformed);
    // An error status decides before the body is looked at: valid JSON does not soften this 401,
    // and the HTML page of the 503 below gives network, not malformed.
    QTest::newRow("401 with JSON") << 401 << QByteArray(R"({"code":401})")
                                   << std::optional<FailureKind>(FailureKind::unauthorised);
    QTest::newRow("503 with a page") << 503 << QByteArray("<html>")
                                     << std::optional<FailureKind>(FailureKind::network);
    QTest::newRow("404") << 404 << QByteArray() << std::optional<FailureKind>(FailureKind::rejected);
}

void FailureClassifierTest::responses() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(std::optional<FailureKind>, kind);
    HttpResponse response;
    response.statusCode = status;
    response.body = body;
    QCOMPARE(FailureClassifier::ofResponse(response), kind);
}

void FailureClassifierTest::apiCodes_data() {
    // The rows spell out qint64 because Qt Test requires the streamed type to equal the column
    // type; a bare int literal would not match.
    QTest::addColumn<qint64>("code");
    QTest::addColumn<FailureKind>("kind");
    QTest::addColumn<FailureKind>("atMostOnce"); // the kind for a request sent at most once
    // The one row where the two readings differ. Without an answer the request may still have been
    // carried out, so ofApiCode(-2) gives network but ofAtMostOnceApiCode(-2) gives
    // unknownOutcome, which the REST policy does not try again.
    QTest::newRow("no answer (-2)") << qint64(-2) << FailureKind::network << FailureKind::unknownOutcome;
    QTest::newRow("client error (-1)") << qint64(-1) << FailureKind::rejected << FailureKind::rejected;
    QTest::newRow("401") << qint64(401) << FailureKind::unauthorised << FailureKind::unauthorised;
    QTest::newRow("415") << qint64(415) << FailureKind::rejected << FailureKind::rejected;
    QTest::newRow("500: the service answered") << qint64(500) << FailureKind::network << FailureKind::network;
    // A code above the HTTP range is rejected, so a test for "500 or more" would wrongly make
    // 10023 a network failure.
    QTest::newRow("business code") << qint64(10023) << FailureKind::rejected << FailureKind::rejected;
}

void FailureClassifierTest::apiCodes() {
    QFETCH(qint64, code);
    QFETCH(FailureKind, kind);
    QFETCH(FailureKind, atMostOnce);
    QCOMPARE(FailureClassifier::ofApiCode(code), kind);
    QCOMPARE(FailureClassifier::ofAtMostOnceApiCode(code), atMostOnce);
}

// Which failures each user of a policy tries again, and that it stops after its last try. The rows marked
// "formerly" are failures two of the old checks judged differently.
void FailureClassifierTest::policies_data() {
    QTest::addColumn<PolicyOf>("policy");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<bool>("retried");
    // The explicit return type matters: without it the lambda would return a copy of the policy,
    // and the reference handed on by std::function would dangle.
    const PolicyOf renewal = []() -> const RetryPolicy& { return tokenRenewalPolicy(); };
    const PolicyOf rest = []() -> const RetryPolicy& { return restSendPolicy(); };
    const PolicyOf control = []() -> const RetryPolicy& { return StorageMultipartUploader::controlPolicy(); };
    const PolicyOf part = []() -> const RetryPolicy& { return StorageMultipartUploader::partPolicy(); };
    const PolicyOf hub = []() -> const RetryPolicy& { return hubInvokePolicy(); };
    const PolicyOf rtcToken = []() -> const RetryPolicy& { return RtcTokenRenewer::renewalPolicy(); };
    // Takes the error by value with its own type, so make_exception_ptr does not cut it down to a
    // base class.
    auto error = [](auto e) { return std::make_exception_ptr(e); };

    QTest::newRow("renewal: socket error") << renewal << 3 << error(NetworkError("reset")) << true;
    QTest::newRow("renewal: time-out") << renewal << 3 << error(TimeoutError()) << true;
    QTest::newRow("renewal: no API origin")
        << renewal << 3 << error(HostSelectionException(QStringLiteral("No hosts configured"))) << true;
    QTest::newRow("renewal: unreadable answer") << renewal << 3 << error(JsonFormatError("x")) << true;
    // The token renewal tries a malformed answer again, while the REST request and the upload
    // control rows below give up on one. The kind is the same; the policy decides.
    QTest::newRow("renewal: handshake refused")
        << renewal << 3 << error(CryptoSessionError(FailureKind::malformed, "Handshake failed: x")) << true;
    QTest::newRow("renewal: reply too large") << renewal << 3 << error(ResponseTooLargeError()) << false;
    QTest::newRow("renewal: session missing")
        << renewal << 3 << error(CryptoSessionError(FailureKind::rejected, "Session missing")) << false;
    QTest::newRow("renewal, formerly temporary: program state error")
        << renewal << 3 << error(std::logic_error("state")) << false;
    QTest::newRow("REST request: socket error") << rest << 2 << error(NetworkError("closed")) << true;
    QTest::newRow("REST request: time-out") << rest << 2 << error(TimeoutError()) << true;
    QTest::newRow("REST request: handshake refused")
        << rest << 2 << error(CryptoSessionError(FailureKind::malformed, "Handshake failed: x")) << false;
    QTest::newRow("REST request: redirect refused") << rest << 2 << error(RedirectRefusedError()) << false;
    QTest::newRow("upload control: time-out") << control << 3 << error(TimeoutError()) << true;
    QTest::newRow("upload control: unreadable answer")
        << control << 3 << error(JsonFormatError("x")) << false;
    QTest::newRow("upload part: socket error with the words")
        << part << 4 << error(NetworkError("Connection refused")) << true;
    QTest::newRow("upload part, formerly not retried: socket error without the words")
        << part << 4 << error(NetworkError("Host a.invalid not found")) << true;
    QTest::newRow("upload part, formerly not retried: HTTP client error")
        << part << 4 << error(NetworkError("Proxy authentication required")) << true;
    // The text holds the same kind of words as a socket error, but a runtime_error is rejected, so
    // the part is not sent again.
    QTest::newRow("upload part: plain error with the words")
        << part << 4 << error(std::runtime_error("socket timeout, connection reset")) << false;
    QTest::newRow("upload part: redirect refused") << part << 4 << error(RedirectRefusedError()) << false;
    QTest::newRow("hub invocation: line dropped")
        << hub << 2 << error(HubError(FailureKind::network, QStringLiteral("closed"))) << true;
    QTest::newRow("hub invocation: time-out") << hub << 2 << error(TimeoutError()) << true;
    QTest::newRow("hub invocation: refused")
        << hub << 2 << error(HubError(FailureKind::rejected, QStringLiteral("refused"))) << false;
    // With the outcome unknown, a second send could repeat an action that already took effect.
    QTest::newRow("REST request: outcome unknown")
        << rest << 2 << error(FailureError(FailureKind::unknownOutcome, "no answer")) << false;
    // This policy retries even a refusal, which the renewal and hub rows above do not; its row for
    // a cancelled renewal shows where it stops.
    QTest::newRow("media token renewal: refused")
        << rtcToken << 6 << error(FailureError(FailureKind::rejected, "refused")) << true;
    QTest::newRow("media token renewal: time-out") << rtcToken << 6 << error(TimeoutError()) << true;
    QTest::newRow("media token renewal: given up")
        << rtcToken << 6 << error(FailureError(FailureKind::cancelled, "gone")) << false;
}

void FailureClassifierTest::policies() {
    QFETCH(PolicyOf, policy);
    QFETCH(int, attempts);
    QFETCH(std::exception_ptr, error);
    QFETCH(bool, retried);
    const RetryPolicy& p = policy();
    QCOMPARE(p.attempts(), attempts);
    QCOMPARE(p.retries(error), retried);
    // done counts the tries already made. With 3 attempts, another(1) and another(2) must follow
    // the error's kind, and another(3) below must be false whatever the kind.
    for (int done = 1; done < attempts; ++done) {
        QCOMPARE(p.another(done, error), retried);
    }
    QVERIFY(!p.another(attempts, error));
}

void FailureClassifierTest::delays_data() {
    QTest::addColumn<QList<qint64>>("delaysMs");
    QTest::addColumn<int>("done");
    QTest::addColumn<qint64>("waitMs");
    // The wait after try n is entry n - 1: after the first 1000 ms, after the third 4000 ms. Try 7
    // would be entry 6 of a list of three, so the last entry is used again.
    const QList<qint64> growing{1000, 2000, 4000};
    QTest::newRow("after the first") << growing << 1 << qint64(1000);
    QTest::newRow("after the third") << growing << 3 << qint64(4000);
    QTest::newRow("past the list: its last") << growing << 7 << qint64(4000);
    // An empty list means no wait at all; there is no last entry to fall back on.
    QTest::newRow("none listed") << QList<qint64>{} << 1 << qint64(0);
}

void FailureClassifierTest::delays() {
    QFETCH(QList<qint64>, delaysMs);
    QFETCH(int, done);
    QFETCH(qint64, waitMs);
    // The limit of 10 attempts leaves room for the highest try in the table, 7. The set of kinds
    // plays no part in the delay.
    const RetryPolicy policy(10, delaysMs, {FailureKind::network});
    QCOMPARE(policy.delayAfter(done), waitMs);
}

// The class is declared in a .cpp file, so its generated moc code has to be included here, after
// the class, for the program to link.
PELORA_TEST_GUILESS_MAIN(FailureClassifierTest)
#include "failure_classifier_test.moc"
