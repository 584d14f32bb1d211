// Changing an avatar: the centred square cut, picking through the file dialogs and the confirmation,
// the upload against the local service with each refusal, and the texts of the refusals.

#include "../rest/rest_rig.h"
#include "main/test_registry.h"

#include "l10n/app_localizations.h"
#include "support/event_pump.h"
#include "support/fake_file_dialogs.h"
#include "support/log_capture.h"
#include "support/silent_server.h"
#include "utils/avatar_square_crop.h"
#include "widgets/account/avatar_crop_confirm_dialog.h"
#include "widgets/avatar_upload_helper.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

using namespace resttest;

// Follows an avatar through its stages: the geometry of the cut, the cut itself, the pick with its
// confirmation, the upload and the texts for a refusal. Refusals come back as results carrying a
// reason, while uploadErrorReachesCaller covers a failure that comes back as an error.
class AvatarUploadTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void cropGeometry_data();
    void cropGeometry();
    void cropTakesTheMiddle_data();
    void cropTakesTheMiddle();
    void unusablePictureGivesNoCrop();

    void pickAndConfirm_data();
    void pickAndConfirm();
    void viewGoneWhileConfirming();

    void uploadOutcomes_data();
    void uploadOutcomes();
    void croppedAvatarStoredWithThumbnail();
    void uploadErrorReachesCaller();

    void failTexts_data();
    void failTexts();
};

namespace {

constexpr qint64 kMiB = 1048576;
const QString kCreate = QStringLiteral("/upload/multipart/create");
// The two colours are much further apart than the 24 per channel that near() accepts, so a margin
// pixel cannot pass for a middle one.
const QColor kMiddle(40, 180, 60);
const QColor kMargin(220, 30, 30);

// A picture whose centred square is one colour and whose surplus on both sides is another.
QByteArray framedPicture(int width, int height, const char* format = "PNG") {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(kMargin);
    // The position comes from the code under test, so pictures made here cannot prove that it is
    // right; cropGeometry checks it against fixed numbers.
    const QRect square = AvatarSquareCrop::centeredSquare(picture.size());
    // The painter is a temporary and ends with this statement, so it is no longer active on the
    // picture when the picture is saved.
    QPainter(&picture).fillRect(square, kMiddle);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return out;
}

// The tolerance leaves room for the small colour shifts of JPEG compression.
bool near(QColor a, QColor b) {
    return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 && qAbs(a.blue() - b.blue()) < 24;
}

QByteArray randomBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // A fixed seed gives the same bytes in every run, so a failure can be repeated. The bytes are
    // no picture, which also shows that the upload does not need to decode them.
    QRandomGenerator generator(7);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = char(generator.generate() & 0xff);
    }
    return bytes;
}

// The crop confirmation once it is shown under `parent`.
AvatarCropConfirmDialog* waitForDialog(QWidget& parent) {
    AvatarCropConfirmDialog* dialog = nullptr;
    pumpUntil(
        [&] {
            dialog = parent.findChild<AvatarCropConfirmDialog*>();
            return dialog && dialog->isVisible();
        },
        5000);
    // Checked again because the wait may have ended at its 5-second limit with a dialog that
    // exists but is not visible; the caller then gets null.
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// Puts the fake file dialogs in place for as long as it lives. It keeps its own reference, so a
// test can still set the answer and read the counters after handing them over.
struct DialogsRig {
    std::shared_ptr<FakeFileDialogs> dialogs = std::make_shared<FakeFileDialogs>();
    QWidget window;
    DialogsRig() {
        FileDialogs::setInstance(dialogs);
        window.resize(400, 300);
        window.show();
    }
    ~DialogsRig() { FileDialogs::setInstance(nullptr); }
};

} // namespace

// Qt Test runs this after every test and data row, so no fake dialogs are carried over into the
// next one.
void AvatarUploadTest::cleanup() {
    FileDialogs::setInstance(nullptr);
}

void AvatarUploadTest::cropGeometry_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("square");
    QTest::addColumn<int>("side");
    // The surplus of 1000 is split evenly, so the cut starts at 500. The output side is capped at
    // 1024.
    QTest::newRow("3000 x 2000: the middle 2000, reduced to 1024")
        << QSize(3000, 2000) << QRect(500, 0, 2000, 2000) << 1024;
    // 1200 - 900 = 300, half of it above the cut. A side below 1024 is kept and not enlarged.
    QTest::newRow("900 x 1200: 150 px from the top, kept")
        << QSize(900, 1200) << QRect(0, 150, 900, 900) << 900;
    // 1500 - 1024 = 476, so the cut starts at 238; a side of exactly 1024 is not scaled.
    QTest::newRow("exactly 1024 stays") << QSize(1024, 1500) << QRect(0, 238, 1024, 1024) << 1024;
    // A surplus of 1 halves to 0, so the extra column stays on the right. In the next row 3 halves
    // to 1, which leaves 1 above and 2 below.
    QTest::newRow("odd surplus rounds down") << QSize(1025, 1024) << QRect(0, 0, 1024, 1024) << 1024;
    QTest::newRow("odd surplus of 3") << QSize(10, 13) << QRect(0, 1, 10, 10) << 10;
    // Without an area there is no square: a null rectangle and a side of 0 stand for that.
    QTest::newRow("a side of 0") << QSize(0, 500) << QRect() << 0;
}

void AvatarUploadTest::cropGeometry() {
    QFETCH(QSize, picture);
    QFETCH(QRect, square);
    QFETCH(int, side);
    QCOMPARE(AvatarSquareCrop::centeredSquare(picture), square);
    QCOMPARE(AvatarSquareCrop::outputSide(picture), side);
}

void AvatarUploadTest::cropTakesTheMiddle_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("result");
    QTest::newRow("3000 x 2000") << QSize(3000, 2000) << QSize(1024, 1024);
    QTest::newRow("900 x 1200") << QSize(900, 1200) << QSize(900, 900);
}

// The margins are another colour: a cut taken from the wrong place shows them along an edge.
void AvatarUploadTest::cropTakesTheMiddle() {
    QFETCH(QSize, picture);
    QFETCH(QSize, result);
    const AvatarSquareCrop::Result cut =
        AvatarSquareCrop::centerCropSquareBytes(framedPicture(picture.width(), picture.height()));
    // Every JPEG starts with these two bytes, so the result is a JPEG although the input was a
    // PNG.
    QVERIFY(cut.jpeg.startsWith("\xff\xd8"));
    const QImage decoded = QImage::fromData(cut.jpeg, "JPEG");
    QCOMPARE(decoded.size(), result);
    // The preview has the size of the finished cut, not that of the picked picture.
    QCOMPARE(cut.preview.size(), result);
    const int last = result.width() - 1;
    // The four corners and the middle of each edge, one pixel in from the border. With a side of
    // 1024, `last` is 1023 and the probes lie at 1, 511 and 1022. A cut shifted to any side brings
    // the margin colour under some of them.
    for (const QPoint& probe :
         {QPoint(1, 1), QPoint(last - 1, 1), QPoint(1, last - 1), QPoint(last - 1, last - 1),
          QPoint(last / 2, 1), QPoint(1, last / 2), QPoint(last - 1, last / 2), QPoint(last / 2, last - 1)}) {
        QVERIFY2(near(decoded.pixelColor(probe), kMiddle),
                 qPrintable(QStringLiteral("margin colour at %1,%2").arg(probe.x()).arg(probe.y())));
    }
}

// An empty jpeg is the sign for "no cut"; data that cannot be decoded and no data at all both end
// there.
void AvatarUploadTest::unusablePictureGivesNoCrop() {
    QVERIFY(AvatarSquareCrop::centerCropSquareBytes(QByteArray("no picture here")).jpeg.isEmpty());
    QVERIFY(AvatarSquareCrop::centerCropSquareBytes(QByteArray()).jpeg.isEmpty());
}

void AvatarUploadTest::pickAndConfirm_data() {
    QTest::addColumn<QString>("picked"); // "picture", "none", "error", "no-bytes", "not-a-picture"
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("answer");   // "use", "cancel"; "" when no dialog may appear
    QTest::addColumn<QString>("expected"); // the resulting file name; "" for nothing
    QTest::newRow("used") << "picture"
                          << "me.png"
                          << "use"
                          << "me.png";
    // A name of blanks counts as no name, so the name handed to the call is used.
    QTest::newRow("blank name: the fallback") << "picture"
                                              << "  "
                                              << "use"
                                              << "community.jpg";
    QTest::newRow("cancelled in the dialog") << "picture"
                                             << "me.png"
                                             << "cancel"
                                             << "";
    QTest::newRow("cancelled pick") << "none"
                                    << ""
                                    << ""
                                    << "";
    QTest::newRow("the pick fails") << "error"
                                    << ""
                                    << ""
                                    << "";
    // The file was picked but came without its content, which leaves nothing to cut and no dialog
    // to show.
    QTest::newRow("picked without bytes") << "no-bytes"
                                          << "me.png"
                                          << ""
                                          << "";
    // Here the content is present but cannot be decoded, and that has to be found out before the
    // dialog opens.
    QTest::newRow("not a picture") << "not-a-picture"
                                   << "me.png"
                                   << ""
                                   << "";
}

void AvatarUploadTest::pickAndConfirm() {
    QFETCH(QString, picked);
    QFETCH(QString, name);
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    DialogsRig rig;
    if (picked == u"error") {
        // The fake then fails the pick with this text, which has to turn up again in the log line
        // checked below.
        rig.dialogs->fail(QStringLiteral("disk on fire"));
    } else if (picked != u"none") {
        std::optional<QByteArray> bytes;
        if (picked == u"picture") {
            // A picture of 900 x 1200 gives a cut of 900 x 900, the size expected at the end.
            bytes = framedPicture(900, 1200);
        } else if (picked == u"not-a-picture") {
            bytes = QByteArray("plain text");
        }
        rig.dialogs->answer({PickedFile{name, QStringLiteral("/somewhere/") + name,
                                        bytes ? qint64(bytes->size()) : 0, bytes}});
    }
    // Starts before the pick, so that the error line written during it is caught.
    LogCapture log;
    const QString title = QStringLiteral("Crop avatar");
    TaskProbe<std::optional<SquaredAvatarPick>> probe(
        pickAndCropSquareAvatar(&rig.window, title, QStringLiteral("community.jpg")));

    // Rows without an answer skip this block. For them the task has to finish by itself; a dialog
    // waiting for a click would hold it up until the wait below runs out.
    if (!answer.isEmpty()) {
        AvatarCropConfirmDialog* dialog = waitForDialog(rig.window);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), title);
        QVERIFY(dialog->isModal());
        QStringList texts;
        for (const QLabel* label : dialog->findChildren<QLabel*>()) {
            texts << label->text();
        }
        QVERIFY(texts.contains(title));
        QVERIFY(texts.contains(QStringLiteral("桌面端将按居中正方形裁剪，确认后用作头像。")));
        QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("取消"));
        QCOMPARE(dialog->useButton()->text(), QStringLiteral("使用"));
        const QLabel* preview = dialog->findChild<QLabel*>(QStringLiteral("avatarCropPreview"));
        QVERIFY(preview);
        // The preview's size depends on the screen, so the expected width is worked out from the
        // screen the dialog is really on.
        QCOMPARE(preview->width(),
                 AvatarCropConfirmDialog::previewSide(dialog->screen()->availableGeometry().size()));
        QTest::mouseClick(answer == u"use" ? dialog->useButton() : dialog->cancelButton(), Qt::LeftButton);
    }
    QVERIFY(probe.waitDone(10000));
    // Cancelling or failing must not open the file dialog a second time.
    QCOMPARE(rig.dialogs->pickCount(), 1);
    QCOMPARE(rig.dialogs->lastOptions().type, FileDialogs::FileType::image);
    // The cut is made from the file's bytes, so the pick has to ask for them.
    QVERIFY(rig.dialogs->lastOptions().withData);
    // A closed dialog may still be waiting for its deletion, so being hidden is enough.
    QVERIFY(!rig.window.findChild<AvatarCropConfirmDialog*>() ||
            !rig.window.findChild<AvatarCropConfirmDialog*>()->isVisible());
    if (picked == u"error") {
        // To the caller a failed pick looks like a cancelled one, a result without a value. The
        // log line is what tells them apart.
        QVERIFY(log.contains(QStringLiteral("[AvatarUpload] pickFiles error: disk on fire")));
    }
    if (expected.isEmpty()) {
        QVERIFY(!probe.value());
        return;
    }
    QVERIFY(probe.value());
    QCOMPARE(probe.value()->fileName, expected);
    // The result is the new JPEG and not the picked file, so the path of that file is not passed
    // on.
    QVERIFY(!probe.value()->localPath);
    QCOMPARE(QImage::fromData(probe.value()->bytes, "JPEG").size(), QSize(900, 900));
}

void AvatarUploadTest::viewGoneWhileConfirming() {
    DialogsRig rig;
    auto* page = new QWidget(&rig.window);
    page->show();
    rig.dialogs->answer({PickedFile{QStringLiteral("a.png"), QString(), 0, framedPicture(300, 200)}});
    TaskProbe<std::optional<SquaredAvatarPick>> probe(pickAndCropSquareAvatar(page, QStringLiteral("t")));
    // The page may go only once the dialog is up, since the test is about a task waiting for the
    // user's decision.
    QVERIFY(waitForDialog(*page));
    // Deletes the dialog along with its parent. No button will be pressed any more, so the task
    // has to end on the deletion itself, and it does so without a value.
    delete page;
    QVERIFY(probe.waitDone(5000));
    QVERIFY(!probe.value());
}

void AvatarUploadTest::uploadOutcomes_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("reason"); // -1: success
    QTest::addColumn<qint64>("maxSizeMb");
    const int tooLarge = int(AvatarUploadFailReason::fileTooLarge);
    // 2 x 1,048,576 = 2,097,152: a file of exactly the limit is accepted, and the next row shows
    // that one byte more is not.
    QTest::newRow("at the 2 MiB limit") << "limit-2m" << qint64(2097152) << -1 << qint64(-1);
    QTest::newRow("one byte over the 2 MiB limit") << "limit-2m" << qint64(2097153) << tooLarge << qint64(2);
    // The limit is 3 MiB less one byte, 3,145,727, and the file is one byte larger. Divided by
    // 1,048,576 and rounded down, the limit is shown as 2, so the user is not promised more than
    // is allowed.
    QTest::newRow("limit shown rounded down") << "limit-2.9m" << qint64(3 * kMiB) << tooLarge << qint64(2);
    // An empty cache is no refusal yet; the settings are fetched again first, and only a failure
    // of that ends the upload.
    QTest::newRow("nothing cached, refresh works") << "none" << qint64(1000) << -1 << qint64(-1);
    QTest::newRow("nothing cached, refresh fails")
        << "none-refresh-fails" << qint64(1000) << int(AvatarUploadFailReason::configLoadFailed)
        << qint64(-1);
    QTest::newRow("no limits") << "no-limits" << qint64(1000)
                               << int(AvatarUploadFailReason::configMissingMaxSize) << qint64(-1);
    // A limit of 0 is treated as a missing one. It means neither "unlimited" nor "everything is
    // too large".
    QTest::newRow("image limit 0") << "limit-0" << qint64(1000)
                                   << int(AvatarUploadFailReason::configMissingMaxSize) << qint64(-1);
    // Being switched off, another mode and a missing section all give the same reason, since in
    // each case there is no way left to upload in parts.
    QTest::newRow("direct upload disabled")
        << "disabled" << qint64(1000) << int(AvatarUploadFailReason::multipartMissing) << qint64(-1);
    QTest::newRow("another mode") << "mode-single" << qint64(1000)
                                  << int(AvatarUploadFailReason::multipartMissing) << qint64(-1);
    QTest::newRow("no direct upload section")
        << "no-direct" << qint64(1000) << int(AvatarUploadFailReason::multipartMissing) << qint64(-1);
    // The mode is trimmed before it is compared, so " multipart " still counts.
    QTest::newRow("mode with white space") << "mode-padded" << qint64(1000) << -1 << qint64(-1);
    QTest::newRow("the service refuses the session")
        << "create-refused" << qint64(1000) << int(AvatarUploadFailReason::uploadFailed) << qint64(-1);
}

void AvatarUploadTest::uploadOutcomes() {
    QFETCH(QString, setup);
    QFETCH(qint64, size);
    QFETCH(int, reason);
    QFETCH(qint64, maxSizeMb);
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    // Signing in has already put the service's settings into the cache. The rows below change this
    // copy, so everything they do not touch stays valid.
    std::optional<UploadConfig> config = UploadConfig::loadCached();
    QVERIFY(config && config->limits && config->directUpload);
    // Matches "none" and "none-refresh-fails" only; "no-limits" and "no-direct" differ at the
    // third character and take the other branch.
    if (setup.startsWith(QStringLiteral("none"))) {
        runTask(SettingsService::instance().remove(SettingKeys::uploadConfig.name()));
        QVERIFY(!UploadConfig::loadCached());
        if (setup.endsWith(QStringLiteral("fails"))) {
            rig.service.knobs().forceStatus(route(QStringLiteral("/home/uploadConfig")), 500);
        }
    } else {
        if (setup == u"limit-2m") {
            config->limits->imageMaxSize = 2097152;
        } else if (setup == u"limit-2.9m") {
            config->limits->imageMaxSize = 3 * kMiB - 1;
        } else if (setup == u"no-limits") {
            config->limits.reset();
        } else if (setup == u"limit-0") {
            config->limits->imageMaxSize = 0;
        } else if (setup == u"disabled") {
            config->directUpload->enabled = false;
        } else if (setup == u"mode-single") {
            config->directUpload->mode = QStringLiteral("single");
        } else if (setup == u"no-direct") {
            config->directUpload.reset();
        } else if (setup == u"mode-padded") {
            config->directUpload->mode = QStringLiteral(" multipart ");
        } else if (setup == u"create-refused") {
            rig.service.knobs().forceStatus(route(kCreate), 500);
        }
        // Writes the changed settings back through the normal way of saving, so the upload reads
        // them like an answer from the service. For "create-refused" they are saved unchanged.
        runTask(UploadConfig::saveRawResult(config->toJson()));
    }

    const QByteArray bytes = randomBytes(size);
    TaskProbe<AvatarUploadResult> probe(uploadSquaredAvatar(
        QStringLiteral("playerAvatar"), SquaredAvatarPick{bytes, QStringLiteral("me.jpg"), {}}));
    QVERIFY(driveUntilDone(probe, rig.clock.clock(), 100, 30000));
    // A refusal is an ordinary result. An error here would mean that the helper let one through
    // where a reason was expected.
    QVERIFY2(!probe.failed(), qPrintable(probe.errorText()));
    const AvatarUploadResult& result = probe.value();
    const int creates = rig.count(kCreate);
    if (reason >= 0) {
        QVERIFY(!result.success());
        QCOMPARE(int(result.failReason.value()), reason);
        QCOMPARE(result.maxSizeMb.value_or(-1), maxSizeMb);
        QVERIFY(!result.avatarMedia);
        // Problems with the settings or the size are found before the service is asked for a
        // session, so no create request may go out. A refused session needs at least one, and more
        // are allowed in case the request is repeated.
        QVERIFY(setup == u"create-refused" ? creates >= 1 : creates == 0);
        return;
    }
    QVERIFY(result.success());
    QVERIFY(!result.failReason);
    const AvatarMediaModel& media = *result.avatarMedia;
    QVERIFY2(media.path.startsWith(QStringLiteral("/image/7/")), qPrintable(media.path));
    QCOMPARE(media.providerKey, std::optional<QString>(QStringLiteral("local")));
    QCOMPARE(media.fileName, std::optional<QString>(QStringLiteral("me.jpg")));
    QCOMPARE(media.fileSize, std::optional<qint64>(size));
    QCOMPARE(media.mimeType, std::optional<QString>());
    // Storage keys have no leading slash, so the first character of the path is dropped. The
    // stored object must equal the input byte for byte.
    QCOMPARE(rig.service.storage().object(media.path.mid(1)).value_or(QByteArray()), bytes);
    const Json create = rig.service.storage().requests(kCreate).value(0);
    QCOMPARE(create["kind"].get<std::string>(), "image");
    QCOMPARE(create["biz"].get<std::string>(), "playerAvatar");
    QCOMPARE(create["fileSize"].get<qint64>(), size);
}

// A real cut, uploaded: the stored object is the JPEG byte for byte, its thumbnail stands beside it and
// the reference resolves to an address that serves it.
void AvatarUploadTest::croppedAvatarStoredWithThumbnail() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    // The source is 3000 x 2000, so it is both cut and reduced, as in the first row of
    // cropGeometry_data.
    const AvatarSquareCrop::Result cut =
        AvatarSquareCrop::centerCropSquareBytes(framedPicture(3000, 2000, "JPEG"));
    QVERIFY(!cut.jpeg.isEmpty());
    TaskProbe<AvatarUploadResult> probe(uploadSquaredAvatar(
        QStringLiteral("groupAvatar"), SquaredAvatarPick{cut.jpeg, QStringLiteral("avatar.jpg"), {}}));
    QVERIFY(driveUntilDone(probe, rig.clock.clock(), 100, 30000));
    QVERIFY2(!probe.failed(), qPrintable(probe.errorText()));
    QVERIFY(probe.value().success());
    const AvatarMediaModel media = *probe.value().avatarMedia;
    const QString key = media.path.mid(1);
    QCOMPARE(rig.service.storage().object(key).value_or(QByteArray()), cut.jpeg);
    // The last four characters, ".jpg", are replaced: a key "a/b.jpg" has its thumbnail at
    // "a/b_thumb.jpg".
    const std::optional<QByteArray> thumb = rig.service.storage().object(key.chopped(4) + "_thumb.jpg");
    QVERIFY(thumb);
    QCOMPARE(QImage::fromData(*thumb, "JPEG").size(), QSize(480, 480));
    const Json create = rig.service.storage().requests(kCreate).value(0);
    QCOMPARE(create["biz"].get<std::string>(), "groupAvatar");
    QCOMPARE(create["contentType"].get<std::string>(), "image/jpeg");
    // Compares the whole text, so the order of the fields and the explicit null for the absent
    // type are fixed too, not just the values.
    QCOMPARE(QString::fromStdString(media.toJson().dump()),
             QStringLiteral(R"({"path":"%1","providerKey":"local","fileName":"avatar.jpg","fileSize":%2,)"
                            R"("mimeType":null})")
                 .arg(media.path)
                 .arg(cut.jpeg.size()));
    const std::optional<QString> address = UploadConfig::resolveAvatarUrl(media);
    QVERIFY(address);
    // The address is the service's origin and "/media" in front of a path that itself starts with
    // "/image/7/".
    QVERIFY2(address->startsWith(rig.service.origin() + QStringLiteral("/media/image/7/")),
             qPrintable(*address));
}

// A failure of the upload itself is no refusal: the time limit's error reaches the caller as it is.
void AvatarUploadTest::uploadErrorReachesCaller() {
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    // Signed upload addresses on a server that accepts connections and never answers.
    SilentServer silent;
    // If nothing listened there, the connection would be refused at once and the test would see
    // another error than the time limit's.
    QVERIFY(silent.isListening());
    rig.service.storage().setSignedUrlOrigin(silent.origin());
    TaskProbe<AvatarUploadResult> probe(uploadSquaredAvatar(
        QStringLiteral("playerAvatar"), SquaredAvatarPick{randomBytes(5000), QStringLiteral("a.jpg"), {}}));
    QVERIFY(driveUntilDone(probe, rig.clock.clock(), 250, 30000));
    // The opposite of uploadOutcomes: the task itself fails and gives no result with a reason, so
    // callers have to handle both ways.
    QVERIFY(probe.failed());
    QCOMPARE(probe.errorText(), QStringLiteral("upload timed out after 45 s"));
}

void AvatarUploadTest::failTexts_data() {
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("language"); // "" without localisation
    QTest::addColumn<qint64>("mb");        // -1: absent
    QTest::addColumn<QString>("text");
    using R = AvatarUploadFailReason;
    // One entry per reason with its three texts. `bare` is used when no localisation is at hand
    // and can be shorter than the Chinese text, as for configLoadFailed.
    const struct {
        R reason;
        const char* name;
        const char* en;
        const char* zh;
        const char* bare;
    } rows[] = {
        {R::configLoadFailed, "configLoadFailed", "Failed to load upload settings, please try again",
         "上传配置加载失败，请稍后重试", "上传配置加载失败"},
        {R::configMissingMaxSize, "configMissingMaxSize",
         "Upload settings are missing a valid image size limit", "上传配置缺少有效的图片大小上限",
         "上传配置缺少有效的图片大小上限"},
        {R::fileTooLarge, "fileTooLarge", "File too large, maximum allowed is 2MB", "文件过大，最大允许 2MB",
         "文件过大，最大允许 2MB"},
        {R::multipartMissing, "multipartMissing",
         "Server did not provide a usable multipart upload configuration",
         "服务端未下发可用的 multipart 上传配置", "上传配置不可用"},
        {R::uploadFailed, "uploadFailed", "Upload failed", "上传失败", "上传失败"},
    };
    // Makes three rows out of each entry: English, Chinese and without localisation. A size of 2
    // is passed for every reason, although only the text for fileTooLarge shows it.
    for (const auto& row : rows) {
        const QString name = QString::fromLatin1(row.name);
        QTest::addRow("%s en", qPrintable(name))
            << int(row.reason) << "en" << qint64(2) << QString::fromUtf8(row.en);
        QTest::addRow("%s zh", qPrintable(name))
            << int(row.reason) << "zh" << qint64(2) << QString::fromUtf8(row.zh);
        QTest::addRow("%s bare", qPrintable(name))
            << int(row.reason) << "" << qint64(2) << QString::fromUtf8(row.bare);
    }
    // Without a size the text falls back to 0 and still makes a whole sentence.
    QTest::newRow("too large without a size, English")
        << int(R::fileTooLarge) << "en" << qint64(-1) << "File too large, maximum allowed is 0MB";
    QTest::newRow("too large without a size, bare")
        << int(R::fileTooLarge) << "" << qint64(-1) << "文件过大，最大允许 0MB";
}

void AvatarUploadTest::failTexts() {
    QFETCH(int, reason);
    QFETCH(QString, language);
    QFETCH(qint64, mb);
    QFETCH(QString, text);
    // An empty language stands for a caller without localisation, which is passed on as a null
    // pointer.
    const AppLocalizations* l10n = language.isEmpty() ? nullptr : &AppLocalizations::forLanguage(language);
    // -1 in the table becomes an absent size, so the helper sees std::nullopt and not a negative
    // number.
    const std::optional<qint64> size = mb < 0 ? std::nullopt : std::optional<qint64>(mb);
    QCOMPARE(describeAvatarUploadFail(AvatarUploadFailReason(reason), size, l10n), text);
}

PELORA_TEST_MAIN(AvatarUploadTest)
#include "avatar_upload_test.moc"
