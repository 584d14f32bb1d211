// The multipart upload client against the local service over real loopback with real crypto: sessions,
// signed part PUTs, completion, derived thumbnails, retries, cancellation and the time limit, and the
// pure rules beside them.

#include "../rest/rest_rig.h"
#include "main/test_registry.h"
#include "uploads/storage_multipart_uploader.h"

#include "support/event_pump.h"
#include "support/silent_server.h"
#include "utils/async/with_timeout.h"
#include "utils/net/http_access.h"
#include "utils/network_error.h"
#include "utils/reply_body.h"
#include "utils/reply_finished.h"
#include "utils/retry_policy.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>


#include <limits>

using namespace resttest;
using localsvc::ObjectStorage;

// Sends files and bytes through the upload client to a local storage service and then inspects
// what that service received: sessions, signed addresses, PUTs, completions and aborts. A transfer
// test builds its own UploadRig, calls ready() to sign in, prepares a source and hands the upload
// task to drive(), which steps a manual clock so that pauses and limits need not pass in real
// time. Later tests call the client's static rules directly, without a service. In the transfer
// tests a session that was opened ends either completed or aborted.
class StorageMultipartUploaderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twelveMebibytesInThreeParts();
    void answeredPartSize_data();
    void answeredPartSize();
    void partRetries_data();
    void partRetries();
    void cancellationAbortsSession_data();
    void cancellationAbortsSession();
    void refusedStepsAbortSession_data();
    void refusedStepsAbortSession();
    void totalTimeLimitAbortsSession();
    void derivedThumbnail_data();
    void derivedThumbnail();
    void smallSources_data();
    void smallSources();

    void totalTimeLimitGrowsWithSize_data();
    void totalTimeLimitGrowsWithSize();
    void totalTimeLimitNeverDrops();
    void apiPathNormalisation_data();
    void apiPathNormalisation();
    void uploadAddressRule_data();
    void uploadAddressRule();
    void partSizeRule_data();
    void partSizeRule();
    void sessionAndCompletionReading();
    void retryableErrors();
};

namespace {

// 64-bit by type, so that products such as 10240 * kMiB, above 10 thousand million, do not
// overflow an int.
constexpr qint64 kMiB = 1048576;
const QString kCreate = QStringLiteral("/upload/multipart/create");
const QString kSign = QStringLiteral("/upload/multipart/sign-part");
const QString kComplete = QStringLiteral("/upload/multipart/complete");
const QString kAbort = QStringLiteral("/upload/multipart/abort");
const QString kDerivedCreate = QStringLiteral("/upload/multipart/derived/create");

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Varied content
// matters too: with a uniform fill, parts stored in the wrong order would still compare equal.
QByteArray randomBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = char(generator.generate() & 0xff);
    }
    return bytes;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        // A helper that returns a value cannot use QVERIFY, so a fixture that cannot be written
        // stops the program.
        qFatal("cannot write the fixture file");
    }
    return path;
}

// One plain colour compresses well, so even a picture of 1000 x 500 stays a small upload.
QByteArray pngBytes(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(30, 120, 200));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return out;
}

// Reads the stored configuration, so the tests call it after ready(). It returns a copy, which
// derivedThumbnail() changes without affecting the stored one.
UploadDirectUpload directUpload() {
    const std::optional<UploadConfig> config = UploadConfig::loadCached();
    if (!config || !config->directUpload) {
        qFatal("no upload configuration stored");
    }
    return *config->directUpload;
}

// A signed-in rig with a place for fixture files.
struct UploadRig : Rig {
    QTemporaryDir dir;
    StorageMultipartUploader uploader;

    bool ready() { return dir.isValid() && signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")); }
    ObjectStorage& storage() { return service.storage(); }
    // Null unless the service knows exactly one session. A client that opened a second session for
    // the same upload would therefore not pass unnoticed.
    const ObjectStorage::Session* onlySession() {
        const QStringList ids = storage().uploadIds();
        return ids.size() == 1 ? storage().session(ids.first()) : nullptr;
    }
};

// Runs the upload to its end, moving the manual clock on whenever nothing else happens.
std::optional<UploadedMediaRef> drive(UploadRig& rig, QCoro::Task<std::optional<UploadedMediaRef>> task,
                                      QString* error = nullptr, qint64 stepMs = 100) {
    // The probe keeps the task's outcome, value or exception, so that it can be read after the
    // loop.
    TaskProbe<std::optional<UploadedMediaRef>> probe(std::move(task));
    if (!driveUntilDone(probe, rig.clock.clock(), stepMs, 60000)) {
        qFatal("the upload did not finish");
    }
    // An upload that threw and one that returned nothing both give an empty result. What tells
    // them apart is `error`, which is filled just for the first; the cancellation test relies on
    // that.
    if (probe.failed()) {
        if (error) {
            *error = probe.errorText();
        }
        return std::nullopt;
    }
    return probe.value();
}

// Takes the address by value: a coroutine keeps its own copy of such a parameter, while a
// reference could outlive the caller's string.
QCoro::Task<QByteArray> fetch(QString address) {
    // Lives in the coroutine's frame, so the client is still there while the reply is awaited.
    HttpAccess client;
    HttpRequestSpec request;
    request.url = QUrl(address);
    HttpReply* reply = client.send(request);
    // Read as it comes: a reply holds only a small read buffer.
    const std::shared_ptr<ReplyBody> body = ReplyBody::collect(reply, 64 * kMiB);
    QCoro::Task<bool> finishing = replyFinished(reply);
    const bool ok = co_await std::move(finishing);
    // A failed download gives empty bytes, which then differ from the source in the caller's
    // comparison.
    if (!ok) {
        co_return QByteArray();
    }
    // Puts the deletion off until control is back in the event loop. The bytes are held by `body`,
    // so they can still be taken afterwards.
    reply->deleteLater();
    co_return body->take();
}

} // namespace

void StorageMultipartUploaderTest::twelveMebibytesInThreeParts() {
    UploadRig rig;
    QVERIFY(rig.ready());
    // 12 MiB does not divide evenly by the part size of 5 MiB, so the last part is a short one.
    const QByteArray source = randomBytes(12 * kMiB);
    const QString path = writeFile(rig.dir, QStringLiteral("report.pdf"), source);

    QList<double> progress;
    StorageMultipartUploader::UploadOptions options;
    options.onProgress = [&progress](double fraction) { progress.append(fraction); };
    const auto ref =
        drive(rig, rig.uploader.uploadFile(directUpload(), QStringLiteral("report.pdf"), source.size(),
                                           QStringLiteral("file"), UploadSource{path, {}}, options));
    QVERIFY(ref);
    // Progress counts parts, not bytes: after 5 of 12 MiB it says 1/3, not 5/12. The third value
    // comes before the completion and the second 1.0 after it.
    QCOMPARE(progress, (QList<double>{1.0 / 3.0, 2.0 / 3.0, 1.0, 1.0}));
    // The service accepts only parts of its part size but the last, adding up to the file: 5, 5, 2 MiB.
    QCOMPARE(rig.storage().putCount(), 3);
    // One signature for each PUT: a signed address is not used for another part.
    QCOMPARE(rig.count(kSign), 3);
    // The signed part address covers the upload and the part number, not a type: every part goes out as
    // plain bytes, whatever the file is, and with that one type only.
    for (const auto& headers : rig.storage().putHeaders()) {
        // Gathers every value under that name, in whatever case it is written, so a header sent
        // twice fails the comparison just as a wrong value does.
        QByteArrayList types;
        for (const auto& [name, value] : headers) {
            if (name.compare("Content-Type", Qt::CaseInsensitive) == 0) {
                types.append(value);
            }
        }
        QCOMPARE(types, QByteArrayList{"application/octet-stream"});
    }
    QCOMPARE(rig.storage().putHeaders().size(), 3);
    QCOMPARE(ref->providerKey, QStringLiteral("local"));
    QVERIFY2(ref->path.startsWith(QStringLiteral("/files/7/")), qPrintable(ref->path));
    QVERIFY(ref->path.endsWith(QStringLiteral("-report.pdf")));
    // The id is chosen by the service, so the test asks for its presence and not for a number.
    QVERIFY(ref->assetId.has_value());
    QCOMPARE(ref->processStatus, std::optional<qint64>(3));
    QCOMPARE(ref->thumbnailPath, std::optional<QString>());
    QCOMPARE(rig.onlySession()->state, ObjectStorage::State::completed);
    QCOMPARE(rig.count(kAbort), 0);

    // value(0) gives a null Json when no such request arrived, so the comparison fails instead of
    // reading past the list.
    const Json create = rig.storage().requests(kCreate).value(0);
    // Compares the whole body as text, which fixes the order of the fields and shows that no "biz"
    // is sent when none is set. The bytes are random, so "application/pdf" can come only from the
    // file name. The size is 12 * 1048576 = 12582912.
    QCOMPARE(QString::fromStdString(create.dump()),
             QStringLiteral(R"({"kind":"file","fileName":"report.pdf","fileSize":12582912,)"
                            R"("contentType":"application/pdf"})"));
    const Json complete = rig.storage().requests(kComplete).value(0);
    QCOMPARE(complete["parts"].size(), size_t(3));
    // The third entry carries number 3, so part numbers start at 1 while the array starts at 0.
    QCOMPARE(complete["parts"][2]["partNumber"].get<int>(), 3);

    // What was stored is served under the provider's public address, byte for byte.
    const QString address = UploadConfig::resolveMediaUrl(ref->path, ref->providerKey);
    QVERIFY2(address.startsWith(rig.service.origin() + QStringLiteral("/media/")), qPrintable(address));
    QCOMPARE(runTask(fetch(address)), source);
}

// 12 MiB in parts of 2 MiB takes 6 PUTs. An answer that cannot be used falls back to the
// configured 5 MiB and gives 3, the same as no answer.
void StorageMultipartUploaderTest::answeredPartSize_data() {
    QTest::addColumn<Json>("answered");
    QTest::addColumn<int>("puts");
    QTest::newRow("absent: the configured 5 MiB") << Json() << 3;
    QTest::newRow("2 MiB: used") << Json(2 * kMiB) << 6;
    QTest::newRow("0: not used") << Json(0) << 3;
    QTest::newRow("negative: not used") << Json(-5) << 3;
    QTest::newRow("10 GiB: not used") << Json(10240 * kMiB) << 3;
}

void StorageMultipartUploaderTest::answeredPartSize() {
    QFETCH(Json, answered);
    QFETCH(int, puts);
    UploadRig rig;
    QVERIFY(rig.ready());
    // A null Json in the table stands for a response without the field, which is not the same as a
    // field holding null.
    rig.storage().setAnsweredPartSize(answered.is_null() ? std::nullopt : std::optional<Json>(answered));
    const QByteArray source = randomBytes(12 * kMiB);
    const QString path = writeFile(rig.dir, QStringLiteral("a.bin"), source);
    const auto ref =
        drive(rig, rig.uploader.uploadFile(directUpload(), QStringLiteral("a.bin"), source.size(),
                                           QStringLiteral("file"), UploadSource{path, {}}));
    QVERIFY(ref);
    QCOMPARE(rig.storage().putCount(), puts);
    // The path in the result starts with "/" and the storage key does not, so the first character
    // is dropped. A missing object becomes empty bytes and fails the comparison.
    QCOMPARE(rig.storage().object(ref->path.mid(1)).value_or(QByteArray()), source);
}

// The pause doubles from 1 s: 1000, 2000, 4000 ms. Those three retries and the first attempt make
// four PUTs, so three failures can be survived and four cannot. 408, 429, 500 and 503 are tried
// again; 403, 404 and an answer without a tag are not.
void StorageMultipartUploaderTest::partRetries_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("uploaded");
    QTest::addColumn<QList<qint64>>("waitsMs"); // the pauses before each further attempt
    QTest::newRow("503 three times, then 200") << 503 << 3 << true << QList<qint64>{1000, 2000, 4000};
    QTest::newRow("500 once, then 200") << 500 << 1 << true << QList<qint64>{1000};
    QTest::newRow("503 four times: out of retries") << 503 << 4 << false << QList<qint64>{1000, 2000, 4000};
    QTest::newRow("429 once, then 200") << 429 << 1 << true << QList<qint64>{1000};
    QTest::newRow("408 twice, then 200") << 408 << 2 << true << QList<qint64>{1000, 2000};
    QTest::newRow("403: fails at once") << 403 << 1 << false << QList<qint64>{};
    QTest::newRow("404: fails at once") << 404 << 1 << false << QList<qint64>{};
    QTest::newRow("200 without a tag: fails at once") << 200 << 1 << false << QList<qint64>{};
}

void StorageMultipartUploaderTest::partRetries() {
    QFETCH(int, status);
    QFETCH(int, failures);
    QFETCH(bool, uploaded);
    QFETCH(QList<qint64>, waitsMs);
    UploadRig rig;
    QVERIFY(rig.ready());
    // Stamps the arriving PUTs with the application's Clock, so the pauses can be measured on that
    // clock and not in real time.
    rig.storage().setClock([] { return Clock::instance().monotonicMs(); });
    const QString path = writeFile(rig.dir, QStringLiteral("note.txt"), QByteArray("hello, storage"));
    rig.storage().failPuts(status, failures);

    // Small clock steps, so the clock runs little ahead while a part is on its way.
    const auto ref = drive(rig,
                           rig.uploader.uploadFile(directUpload(), QStringLiteral("note.txt"), 14,
                                                   QStringLiteral("file"), UploadSource{path, {}}),
                           nullptr, 50);
    QCOMPARE(ref.has_value(), uploaded);
    const QList<qint64> times = rig.storage().putTimesMs();
    // Comes before the loop because the loop reads times[i + 1]. QCOMPARE leaves the test on a
    // mismatch, so those indexes exist once it has passed. With no pauses expected, it demands
    // exactly one PUT.
    QCOMPARE(times.size(), waitsMs.size() + 1);
    // Each pause lasts its time; the margin is for loopback traffic while the manual clock moves on.
    for (qsizetype i = 0; i < waitsMs.size(); ++i) {
        // Arrival to arrival, so the gap holds the failed answer's way back and the next signed
        // request as well as the pause itself.
        const qint64 gap = times[i + 1] - times[i];
        QVERIFY2(gap >= waitsMs[i] && gap < waitsMs[i] + 1000,
                 qPrintable(QStringLiteral("pause %1 lasted %2 ms").arg(i + 1).arg(gap)));
    }
    // Running out of retries or meeting a final error must not leave the session open on the
    // service.
    QCOMPARE(rig.onlySession()->state,
             uploaded ? ObjectStorage::State::completed : ObjectStorage::State::aborted);
}

// Progress is reported after each part, so cancelling from that callback lands between two steps.
// Cancelling at the third report leaves all three parts stored, and still no completion may
// follow.
void StorageMultipartUploaderTest::cancellationAbortsSession_data() {
    QTest::addColumn<int>("cancelAfterParts"); // -1: before the upload starts
    QTest::addColumn<int>("puts");
    QTest::newRow("before the start: nothing is sent") << -1 << 0;
    QTest::newRow("between two parts") << 1 << 1;
    QTest::newRow("after the last part, before completing") << 3 << 3;
}

void StorageMultipartUploaderTest::cancellationAbortsSession() {
    QFETCH(int, cancelAfterParts);
    QFETCH(int, puts);
    UploadRig rig;
    QVERIFY(rig.ready());
    const QByteArray source = randomBytes(12 * kMiB);
    const QString path = writeFile(rig.dir, QStringLiteral("movie.bin"), source);

    // Shared with the options, so the callback and the upload look at the same flag.
    auto token = std::make_shared<UploadCancelToken>();
    StorageMultipartUploader::UploadOptions options;
    options.cancelToken = token;
    int parts = 0;
    options.onProgress = [&](double) {
        // Equality makes the cancellation happen once, at the chosen report. With -1 the count
        // never matches, and the token is cancelled before the upload begins instead.
        if (++parts == cancelAfterParts) {
            token->cancel();
        }
    };
    if (cancelAfterParts < 0) {
        token->cancel();
    }
    QString error;
    const auto ref = drive(rig,
                           rig.uploader.uploadFile(directUpload(), QStringLiteral("movie.bin"), source.size(),
                                                   QStringLiteral("file"), UploadSource{path, {}}, options),
                           &error);
    QVERIFY2(error.isEmpty(), qPrintable(error)); // a cancellation is no error for the caller
    QVERIFY(!ref);
    QCOMPARE(rig.storage().putCount(), puts);
    QCOMPARE(rig.count(kComplete), 0);
    // Without a create request there is no session, so the checks on the session below do not
    // apply.
    if (cancelAfterParts < 0) {
        QCOMPARE(rig.count(kCreate), 0);
        return;
    }
    const ObjectStorage::Session* session = rig.onlySession();
    QVERIFY(session);
    QCOMPARE(session->state, ObjectStorage::State::aborted);
    // The abort has to name provider, object and upload exactly as the session was opened, since
    // these three tell the service which session to drop.
    const Json abort = rig.storage().requests(kAbort).value(0);
    QCOMPARE(QString::fromStdString(abort.dump()),
             QStringLiteral(R"({"providerKey":"local","objectKey":"%1","uploadId":"%2"})")
                 .arg(session->objectKey, session->uploadId));
    // The parts that did arrive must not turn into a stored object.
    QVERIFY(!rig.storage().object(session->objectKey));
}

// The three rows stop the upload at successive points: a signed address that is not accepted, no
// signed address at all, and parts stored but not put together.
void StorageMultipartUploaderTest::refusedStepsAbortSession_data() {
    QTest::addColumn<QString>("refusal");
    QTest::newRow("a part address over plain http to another host") << QStringLiteral("http-address");
    QTest::newRow("the service refuses to sign") << QStringLiteral("sign");
    QTest::newRow("the service refuses to complete") << QStringLiteral("complete");
}

void StorageMultipartUploaderTest::refusedStepsAbortSession() {
    QFETCH(QString, refusal);
    UploadRig rig;
    QVERIFY(rig.ready());
    const QString path = writeFile(rig.dir, QStringLiteral("x.bin"), randomBytes(1000));
    if (refusal == QStringLiteral("http-address")) {
        // Never reached: the client refuses the address before sending anything.
        rig.storage().setSignedUrlOrigin(QStringLiteral("http://storage.invalid"));
    } else {
        // Refuses one route and leaves the others working, so the session can be created first and
        // the abort still gets through.
        rig.service.knobs().setBusy(route(refusal == QStringLiteral("sign") ? kSign : kComplete), -1);
    }
    const auto ref = drive(rig, rig.uploader.uploadFile(directUpload(), QStringLiteral("x.bin"), 1000,
                                                        QStringLiteral("file"), UploadSource{path, {}}));
    QVERIFY(!ref);
    // Signing comes before the PUT, so just the refused completion sees a part arrive; 1000 bytes
    // fit into one.
    QCOMPARE(rig.storage().putCount(), refusal == QStringLiteral("complete") ? 1 : 0);
    // An upload that failed on its own account still has to clean up after itself, as a cancelled
    // one does.
    QCOMPARE(rig.onlySession()->state, ObjectStorage::State::aborted);
}

// The signed address leads to a server that takes the part and never answers: every PUT runs into its
// 20 s limit and is retried until the 45 s limit of the whole upload ends it.
void StorageMultipartUploaderTest::totalTimeLimitAbortsSession() {
    UploadRig rig;
    QVERIFY(rig.ready());
    // Declared after the rig, so it is destroyed before it; it stays up for the whole upload.
    SilentServer silent;
    QVERIFY(silent.isListening());
    rig.storage().setSignedUrlOrigin(silent.origin());
    const QString path = writeFile(rig.dir, QStringLiteral("slow.bin"), randomBytes(1000));

    // Read after the sign-in, so the measured span covers just the upload.
    const qint64 startMs = rig.clock->monotonicMs();
    QString error;
    const auto ref = drive(rig,
                           rig.uploader.uploadFile(directUpload(), QStringLiteral("slow.bin"), 1000,
                                                   QStringLiteral("file"), UploadSource{path, {}}),
                           &error, 250);
    // With attempts of 20 s and pauses of 1 s and 2 s, the second PUT starts near 21 s and the
    // third near 43 s, which the limit cuts off at 45 s.
    const qint64 spentMs = rig.clock->monotonicMs() - startMs;
    QVERIFY(!ref);
    QCOMPARE(error, QStringLiteral("upload timed out after 45 s"));
    // The 3 s above the limit leave room for clock steps of 250 ms that run on while the upload
    // winds up.
    QVERIFY2(spentMs >= 45000 && spentMs < 48000, qPrintable(QString::number(spentMs)));
    // The abort may still be on its way when the upload reports its failure, so the test waits for
    // it and does not read the state at once.
    QVERIFY(pumpUntil([&] { return rig.onlySession()->state == ObjectStorage::State::aborted; }));
    QVERIFY(silent.connectionsTaken() >= 2); // the part was tried again after its own limit
    QCOMPARE(rig.count(kComplete), 0);
}

// A thumbnail takes a derived session to be both created and completed, so one endpoint alone is
// as good as none.
void StorageMultipartUploaderTest::derivedThumbnail_data() {
    QTest::addColumn<bool>("fromMemory");
    QTest::addColumn<bool>("bothEndpoints");
    QTest::newRow("file, both derived endpoints") << false << true;
    QTest::newRow("bytes in memory, both derived endpoints") << true << true;
    QTest::newRow("file, only one derived endpoint: no thumbnail") << false << false;
}

void StorageMultipartUploaderTest::derivedThumbnail() {
    QFETCH(bool, fromMemory);
    QFETCH(bool, bothEndpoints);
    UploadRig rig;
    QVERIFY(rig.ready());
    const QByteArray picture = pngBytes(1000, 500);
    // A source is either a path or bytes, so one of the two stays empty in each row.
    const QString path = fromMemory ? QString() : writeFile(rig.dir, QStringLiteral("pic.png"), picture);
    UploadDirectUpload config = directUpload();
    if (!bothEndpoints) {
        // An endpoint of nothing but spaces counts as absent. The endpoint for creating is still
        // set here, and must not be used on its own.
        config.endpoints->completeDerivedMultipartUpload = QStringLiteral("  ");
    }
    StorageMultipartUploader::UploadOptions options;
    // The spaces must be gone in the create request below.
    options.biz = QStringLiteral(" square ");
    const auto ref =
        drive(rig, rig.uploader.uploadFile(config, QStringLiteral("pic.png"), picture.size(),
                                           QStringLiteral("image"),
                                           UploadSource{path, fromMemory ? picture : QByteArray()}, options));
    QVERIFY(ref);
    // The original is stored unchanged, with or without a thumbnail.
    QCOMPARE(rig.storage().object(ref->path.mid(1)).value_or(QByteArray()), picture);
    const Json create = rig.storage().requests(kCreate).value(0);
    QCOMPARE(create["biz"].get<std::string>(), "square");
    QCOMPARE(create["contentType"].get<std::string>(), "image/png");

    // Drops the leading "/" and the four characters of ".png", then adds the suffix: a path ending
    // in "pic.png" gives a key ending in "pic_thumb.jpg".
    const QString thumbKey = ref->path.mid(1).chopped(4) + QStringLiteral("_thumb.jpg");
    if (!bothEndpoints) {
        // No derived session is even begun, so none can be left half done. The main upload has
        // already been checked and is not affected.
        QCOMPARE(rig.count(kDerivedCreate), 0);
        QVERIFY(!rig.storage().object(thumbKey));
        return;
    }
    const std::optional<QByteArray> thumb = rig.storage().object(thumbKey);
    QVERIFY(thumb);
    const QImage decoded = QImage::fromData(*thumb, "JPEG");
    // 1000 x 500 scaled to a longer side of 480 gives a height of 480 * 500 / 1000 = 240.
    QCOMPARE(decoded.size(), QSize(480, 240));
    // From a file the thumbnail is stored before completing, so the completion names it; from memory it
    // follows the completion.
    QCOMPARE(ref->thumbnailPath,
             fromMemory ? std::optional<QString>() : std::optional<QString>(u'/' + thumbKey));
}

// A source without a single byte gives an empty result and no request. Otherwise the last part
// takes what remains: 1 byte is one part, and 6 MiB are 5 and 1.
void StorageMultipartUploaderTest::smallSources_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("uploaded");
    QTest::addColumn<int>("puts");
    QTest::newRow("a 1-byte file: one part") << QStringLiteral("one-byte") << true << 1;
    QTest::newRow("a 0-byte file: nothing") << QStringLiteral("empty-file") << false << 0;
    QTest::newRow("a missing file: nothing") << QStringLiteral("missing") << false << 0;
    QTest::newRow("no path and no bytes: nothing") << QStringLiteral("nothing") << false << 0;
    QTest::newRow("6 MiB in memory: two parts") << QStringLiteral("memory") << true << 2;
}

void StorageMultipartUploaderTest::smallSources() {
    QFETCH(QString, source);
    QFETCH(bool, uploaded);
    QFETCH(int, puts);
    UploadRig rig;
    QVERIFY(rig.ready());
    UploadSource file;
    // Stays 0 for the empty file, the missing file and the source with neither path nor bytes.
    qint64 size = 0;
    if (source == QStringLiteral("one-byte")) {
        file.path = writeFile(rig.dir, QStringLiteral("b"), QByteArray("x"));
        size = 1;
    } else if (source == QStringLiteral("empty-file")) {
        file.path = writeFile(rig.dir, QStringLiteral("e"), QByteArray());
    } else if (source == QStringLiteral("missing")) {
        file.path = rig.dir.filePath(QStringLiteral("gone"));
    } else if (source == QStringLiteral("memory")) {
        file.bytes = randomBytes(6 * kMiB);
        size = file.bytes.size();
    }
    QList<double> progress;
    StorageMultipartUploader::UploadOptions options;
    options.onProgress = [&progress](double fraction) { progress.append(fraction); };
    const auto ref = drive(rig, rig.uploader.uploadFile(directUpload(), QStringLiteral("data.bin"), size,
                                                        QStringLiteral("file"), file, options));
    QCOMPARE(ref.has_value(), uploaded);
    QCOMPARE(rig.storage().putCount(), puts);
    if (!uploaded) {
        // The source is judged before a session is opened, so there is nothing to abort, and
        // progress is not reported for an upload that never began.
        QCOMPARE(rig.count(kCreate), 0);
        QVERIFY(progress.isEmpty());
        return;
    }
    QCOMPARE(progress.last(), 1.0);
    // One report for each part and a last one at the end.
    QCOMPARE(progress.size(), puts + 1);
    // `bytes` is filled for the memory source alone; the other row that gets this far is the file
    // holding "x".
    const QByteArray expected = file.bytes.isEmpty() ? QByteArray("x") : file.bytes;
    QCOMPARE(rig.storage().object(ref->path.mid(1)).value_or(QByteArray()), expected);
}

// Up to 100 MiB the limit is 2 s per MiB, with a floor of 45 s reached at 22.5 MiB. Beyond that it
// is 1 s per MiB, rounded up, but not below the 200 s of 100 MiB: 150 MiB would give 150 and keeps
// 200, and 200.5 MiB gives 201. 900 s is the ceiling.
void StorageMultipartUploaderTest::totalTimeLimitGrowsWithSize_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("0: the floor") << qint64(0) << qint64(45);
    QTest::newRow("negative: the floor") << qint64(-1) << qint64(45);
    QTest::newRow("1 byte") << qint64(1) << qint64(45);
    QTest::newRow("22.5 MiB") << qint64(22.5 * kMiB) << qint64(45);
    QTest::newRow("23 MiB") << qint64(23 * kMiB) << qint64(46);
    QTest::newRow("30 MiB") << qint64(30 * kMiB) << qint64(60);
    QTest::newRow("100 MiB") << qint64(100 * kMiB) << qint64(200);
    QTest::newRow("100.5 MiB keeps 200 s") << qint64(100.5 * kMiB) << qint64(200);
    QTest::newRow("150 MiB keeps 200 s") << qint64(150 * kMiB) << qint64(200);
    QTest::newRow("200.5 MiB") << qint64(200.5 * kMiB) << qint64(201);
    QTest::newRow("600 MiB") << qint64(600 * kMiB) << qint64(600);
    QTest::newRow("900 MiB") << qint64(900 * kMiB) << qint64(900);
    QTest::newRow("5 GiB: the ceiling") << qint64(5120 * kMiB) << qint64(900);
    // The largest 64-bit size must reach the ceiling too; rounding up by adding to it first would
    // overflow.
    QTest::newRow("largest size") << std::numeric_limits<qint64>::max() << qint64(900);
}

void StorageMultipartUploaderTest::totalTimeLimitGrowsWithSize() {
    QFETCH(qint64, bytes);
    QFETCH(qint64, seconds);
    QCOMPARE(StorageMultipartUploader::estimateTotalUploadTimeout(bytes), seconds);
}

// Goes from 0 to 1000 MiB in steps of 128 KiB, past the change of rate at 100 MiB and the ceiling
// at 900 MiB. Without the 200 s held after 100 MiB the limit would fall to 101 s there, and a
// larger file would get less time.
void StorageMultipartUploaderTest::totalTimeLimitNeverDrops() {
    qint64 previous = 0;
    for (qint64 bytes = 0; bytes <= 1000 * kMiB; bytes += kMiB / 8) {
        const qint64 seconds = StorageMultipartUploader::estimateTotalUploadTimeout(bytes);
        QVERIFY2(seconds >= previous, qPrintable(QStringLiteral("drops at %1 bytes").arg(bytes)));
        previous = seconds;
    }
}

// Endpoints may be configured as a path or as a full address. The result is path and query with a
// leading "/", so scheme and host are dropped, and input that gives no path becomes "/".
void StorageMultipartUploaderTest::apiPathNormalisation_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("relative") << QStringLiteral(" upload/multipart/create ")
                              << QStringLiteral("/upload/multipart/create");
    QTest::newRow("absolute path") << QStringLiteral("/a/b") << QStringLiteral("/a/b");
    QTest::newRow("full address with query")
        << QStringLiteral("https://api.example/chat/up?x=1&y=2") << QStringLiteral("/chat/up?x=1&y=2");
    QTest::newRow("full address, no path") << QStringLiteral("http://api.example") << QStringLiteral("/");
    QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("/");
    QTest::newRow("unparsable address") << QStringLiteral("http://exa mple/%zz") << QStringLiteral("/");
}

void StorageMultipartUploaderTest::apiPathNormalisation() {
    QFETCH(QString, path);
    QFETCH(QString, normalized);
    QCOMPARE(StorageMultipartUploader::normalizeApiPath(path), normalized);
}

void StorageMultipartUploaderTest::uploadAddressRule_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << QStringLiteral("https://bucket.example/o?sig=1") << true;
    QTest::newRow("http to another host") << QStringLiteral("http://bucket.example/o") << false;
    QTest::newRow("http to 127.0.0.1") << QStringLiteral("http://127.0.0.1:9000/o") << true;
    QTest::newRow("http to 127.8.0.1") << QStringLiteral("http://127.8.0.1/o") << true;
    QTest::newRow("http to localhost") << QStringLiteral("http://localhost:9000/o") << true;
    QTest::newRow("http to ::1") << QStringLiteral("http://[::1]:9000/o") << true;
    QTest::newRow("http to a private address") << QStringLiteral("http://192.168.1.2/o") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://bucket.example/o") << false;
    QTest::newRow("no host") << QStringLiteral("https:///o") << false;
}

void StorageMultipartUploaderTest::uploadAddressRule() {
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    // Works on the parsed address alone, so none of these hosts has to exist.
    QCOMPARE(StorageMultipartUploader::isAllowedUploadUrl(QUrl(address)), allowed);
}

// A usable answer wins, even below 5 MiB, as the first row shows with 3 MiB. The minimum of 5 MiB
// applies to the configured size, so a configured 1 MiB becomes 5. 1LL << 40 is 1 TiB and is
// dropped from either place; dropped from both, 5 MiB remains.
void StorageMultipartUploaderTest::partSizeRule_data() {
    QTest::addColumn<Json>("answered");
    QTest::addColumn<qint64>("configured");
    QTest::addColumn<qint64>("used");
    QTest::newRow("answered number") << Json(3 * kMiB) << qint64(5 * kMiB) << qint64(3 * kMiB);
    // The size may also come as text: "3145728" is 3 * 1048576.
    QTest::newRow("answered text") << Json("3145728") << qint64(5 * kMiB) << qint64(3 * kMiB);
    QTest::newRow("absent, configured 8 MiB") << Json() << qint64(8 * kMiB) << qint64(8 * kMiB);
    QTest::newRow("absent, configured 1 MiB: 5 MiB") << Json() << qint64(kMiB) << qint64(5 * kMiB);
    QTest::newRow("unreadable") << Json("big") << qint64(8 * kMiB) << qint64(8 * kMiB);
    QTest::newRow("zero") << Json(0) << qint64(8 * kMiB) << qint64(8 * kMiB);
    QTest::newRow("negative") << Json(-1) << qint64(5 * kMiB) << qint64(5 * kMiB);
    QTest::newRow("absurd") << Json(1LL << 40) << qint64(5 * kMiB) << qint64(5 * kMiB);
    QTest::newRow("absurd configured too") << Json(1LL << 40) << qint64(1LL << 40) << qint64(5 * kMiB);
}

void StorageMultipartUploaderTest::partSizeRule() {
    QFETCH(Json, answered);
    QFETCH(qint64, configured);
    QFETCH(qint64, used);
    // A null pointer stands for a response without the field, so the null Json of the table is
    // turned into one.
    QCOMPARE(StorageMultipartUploader::resolvePartSize(answered.is_null() ? nullptr : &answered, configured),
             used);
}

void StorageMultipartUploaderTest::sessionAndCompletionReading() {
    UploadDirectUpload config;
    // The response below names no lifetime, so this value has to turn up in the session.
    config.expiresSeconds = 321;
    // "fileUrl" stands in for a missing "path" and gains a leading "/".
    const Json created{{"ok", true},
                       {"providerKey", " s3 "},
                       {"objectKey", "image/a.png"},
                       {"uploadId", 77},
                       {"fileUrl", "image/a.png"}};
    // The spaces around " s3 " go, and the numeric upload id 77 becomes the text "77".
    const auto session = StorageMultipartUploader::readSession(created, QStringLiteral("image"), config);
    QVERIFY(session);
    QCOMPARE(session->providerKey, QStringLiteral("s3"));
    QCOMPARE(session->uploadId, QStringLiteral("77"));
    QCOMPARE(session->path, QStringLiteral("/image/a.png"));
    QCOMPARE(session->partSizeBytes, 5 * kMiB);
    QCOMPARE(session->expiresSeconds, qint64(321));
    // Without any one of these three the session could be neither continued nor aborted, so it is
    // rejected. The path is not among them because it has a substitute.
    for (const char* missing : {"providerKey", "objectKey", "uploadId"}) {
        // A fresh copy for each round, so exactly one field is missing at a time.
        Json incomplete = created;
        incomplete.erase(missing);
        QVERIFY2(!StorageMultipartUploader::readSession(incomplete, QStringLiteral("image"), config),
                 missing);
    }

    // A completion that answers a full address keeps the session's path; tags of both spellings.
    const Json completed{{"ok", true},
                         {"path", "https://cdn.example/image/a.png"},
                         {"ThumbnailPath", "image/a_thumb.jpg"},
                         {"posterPath", ""},
                         {"assetId", "901"},
                         {"processStatus", 2.9}};
    // Values are taken in more than one form: the text "901" becomes a number, 2.9 is cut to 2 and
    // not rounded to 3, and an empty poster path counts as absent.
    const MultipartCompleteResult result = StorageMultipartUploader::readCompletion(completed, *session);
    QCOMPARE(result.path, QStringLiteral("/image/a.png"));
    QCOMPARE(result.thumbnailPath, std::optional<QString>(QStringLiteral("/image/a_thumb.jpg")));
    QCOMPARE(result.posterPath, std::optional<QString>());
    QCOMPARE(result.assetId, std::optional<qint64>(901));
    QCOMPARE(result.processStatus, std::optional<qint64>(2));
    // Here "url" stands in for "path". It is relative, so it replaces the session's path and gains
    // the leading "/".
    const Json relative{{"ok", true}, {"url", "video/b.mp4"}};
    QCOMPARE(StorageMultipartUploader::readCompletion(relative, *session).path,
             QStringLiteral("/video/b.mp4"));
}

void StorageMultipartUploaderTest::retryableErrors() {
    // Takes the error by its own type, since make_exception_ptr() stores a copy of the static
    // type. Through a base class parameter a TimeoutError would lose what the policy recognises it
    // by.
    auto retryable = [](auto error) {
        return StorageMultipartUploader::partPolicy().retries(std::make_exception_ptr(error));
    };
    QVERIFY(retryable(TimeoutError("part upload timed out")));
    QVERIFY(retryable(NetworkError("Connection refused")));
    QVERIFY(retryable(NetworkError("Connection reset by peer")));
    QVERIFY(retryable(NetworkError("Socket operation timed out")));
    // A failed name lookup is the network's too, whatever its text says.
    QVERIFY(retryable(NetworkError("Host example.invalid not found")));
    // The text speaks of a connection, but the type is neither a network error nor a timeout, and
    // the type decides.
    QVERIFY(!retryable(std::runtime_error("connection of a different kind")));
    // Rethrowing a null exception_ptr is undefined behaviour, so both policies have to answer no
    // to it without looking inside.
    QVERIFY(!StorageMultipartUploader::partPolicy().retries(std::exception_ptr()));
    QVERIFY(!StorageMultipartUploader::controlPolicy().retries(std::exception_ptr()));
}

PELORA_TEST_GUILESS_MAIN(StorageMultipartUploaderTest)
#include "storage_multipart_uploader_test.moc"
