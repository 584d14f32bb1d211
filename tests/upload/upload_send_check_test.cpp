// The checks before a media upload, on the configuration the local service hands out at sign-in: the
// missing-configuration text and the size-limit text, in both languages.

#include "../rest/rest_rig.h"
#include "l10n/app_localizations.h"
#include "main/test_registry.h"
#include "uploads/upload_send_check.h"

#include <QTest>

using namespace resttest;

// Drives the check that runs before a media upload and compares its refusal text word for word.
// Two of the three tests sign in to a local service first, because checkCached reads the
// configuration which sign-in leaves in the cache; the third passes a hand-made configuration to
// check and needs no service. In the signed-in tests an accepted upload yields a configuration and
// no refusal, and a refused one the reverse. Each _data method fills the table for the test of the
// same name, which runs once per row.
class UploadSendCheckTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void serviceLimits_data();
    void serviceLimits();
    void missingConfiguration_data();
    void missingConfiguration();
    void limitShownInWholeMebibytes_data();
    void limitShownInWholeMebibytes();
};

namespace {

// Being qint64, it makes products such as 20 * kOneMiB qint64 too, which the "size" column
// requires: Qt Test checks the type of each value in a row.
constexpr qint64 kOneMiB = 1048576;

const AppLocalizations& language(const QString& name) {
    return AppLocalizations::forLanguage(name);
}

// All four limits are equal, so the result does not depend on which one the kind selects.
UploadRuntimeConfig runtimeWithLimit(qint64 limit) {
    UploadRuntimeConfig config;
    config.imageMaxSize = limit;
    config.videoMaxSize = limit;
    config.audioMaxSize = limit;
    config.fileMaxSize = limit;
    return config;
}

} // namespace

// The local service allows images of 20 MiB, audio of 50 MiB, video of 500 MiB and files of 1 GiB.
void UploadSendCheckTest::serviceLimits_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    // The limit is inclusive: 20 * 1048576 = 20971520 bytes pass, and the next row's 20971521 are
    // refused.
    QTest::newRow("image at the limit") << "en"
                                        << "image"
                                        << "a.png" << 20 * kOneMiB << "";
    QTest::newRow("image one byte over")
        << "en"
        << "image"
        << "a.png" << 20 * kOneMiB + 1 << "a.png exceeds size limit of 20MB, please choose a smaller file";
    QTest::newRow("image one byte over, Chinese")
        << "zh"
        << "image"
        << "a.png" << 20 * kOneMiB + 1 << "a.png超过大小上限(20MB)，请选择更小的文件";
    // The kind has to match despite spaces and capitals. If it fell back to the video limit of 500
    // MiB, this size would be accepted and the row would fail.
    QTest::newRow("audio over, kind in capitals")
        << "en"
        << " AUDIO "
        << "v.m4a" << 50 * kOneMiB + 1 << "v.m4a exceeds size limit of 50MB, please choose a smaller file";
    // The kind picks the limit, not the extension: 30 MiB would be too much for an image.
    QTest::newRow("30 MiB as a file is fine") << "en"
                                              << "file"
                                              << "a.png" << 30 * kOneMiB << "";
    // This size is still below the 1 GiB for files, so the refusal shows that the fallback is the
    // video limit.
    QTest::newRow("unknown kind counts as video")
        << "en"
        << "sticker"
        << "s" << 500 * kOneMiB + 1 << "s exceeds size limit of 500MB, please choose a smaller file";
    // An empty name is replaced by a placeholder, so the sentence still has a subject.
    QTest::newRow("no name") << "en"
                             << "image"
                             << "" << 21 * kOneMiB
                             << "[??] exceeds size limit of 20MB, please choose a smaller file";
}

void UploadSendCheckTest::serviceLimits() {
    QFETCH(QString, lang);
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(QString, refusal);
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));

    const UploadSendCheck check = UploadSendCheck::checkCached(kind, name, size, language(lang));
    if (refusal.isEmpty()) {
        QVERIFY2(!check.refusal, qPrintable(check.refusal.value_or(QString())));
        QVERIFY(check.config);
        QVERIFY(check.config->directUpload.enabled);
    } else {
        QVERIFY(!check.config);
        // value_or turns an absent refusal into empty text, so the row fails as a mismatch instead
        // of reading an empty optional.
        QCOMPARE(check.refusal.value_or(QString()), refusal);
    }
}

void UploadSendCheckTest::missingConfiguration_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("stored"); // "none", or what breaks the service's configuration
    QTest::addColumn<QString>("refusal");
    const QString en = QStringLiteral("Missing upload config, cannot send files/images/videos");
    const QString zh = QStringLiteral("无上传配置，无法发送文件/图片/视频");
    QTest::newRow("nothing stored") << "en"
                                    << "none" << en;
    QTest::newRow("nothing stored, Chinese") << "zh"
                                             << "none" << zh;
    QTest::newRow("direct upload switched off") << "en"
                                                << "disabled" << en;
    QTest::newRow("chunk size out of range") << "zh"
                                             << "chunk" << zh;
    QTest::newRow("no sign endpoint") << "en"
                                      << "no-sign" << en;
}

void UploadSendCheckTest::missingConfiguration() {
    QFETCH(QString, lang);
    QFETCH(QString, stored);
    QFETCH(QString, refusal);
    Rig rig;
    QVERIFY(rig.signIn(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    // Starting from the valid configuration stored at sign-in, each row below spoils a single
    // field, so the refusal can only come from that field.
    std::optional<UploadConfig> config = UploadConfig::loadCached();
    QVERIFY(config);
    if (stored == QStringLiteral("none")) {
        // Must come after sign-in, which stores the entry being removed.
        runTask(SettingsService::instance().remove(SettingKeys::uploadConfig.name()));
    } else {
        if (stored == QStringLiteral("disabled")) {
            config->directUpload->enabled = false;
        } else if (stored == QStringLiteral("chunk")) {
            // One byte less than 64 KiB (65536).
            config->chunkSizeBytes = 65535;
        } else {
            // A lone space rather than empty text: a blank endpoint has to count as missing.
            config->directUpload->endpoints->signMultipartPart = QStringLiteral(" ");
        }
        runTask(UploadConfig::saveRawResult(config->toJson()));
    }
    // A size of one byte rules out the size limit as the cause of the refusal.
    const UploadSendCheck check =
        UploadSendCheck::checkCached(QStringLiteral("image"), QStringLiteral("a.png"), 1, language(lang));
    QVERIFY(!check.config);
    QCOMPARE(check.refusal.value_or(QString()), refusal);
}

void UploadSendCheckTest::limitShownInWholeMebibytes_data() {
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("12,582,912 bytes: 12") << qint64(12582912) << qint64(12582913)
                                          << "f exceeds size limit of 12MB, please choose a smaller file";
    // The shown limit is rounded down: 1048575 / 1048576 gives 0.
    QTest::newRow("1,048,575 bytes: 0")
        << qint64(1048575) << qint64(1048576) << "f exceeds size limit of 0MB, please choose a smaller file";
    // A limit of zero means unlimited; taken literally, it would refuse even this single byte.
    QTest::newRow("no limit: no refusal") << qint64(0) << qint64(1) << "";
}

void UploadSendCheckTest::limitShownInWholeMebibytes() {
    QFETCH(qint64, limit);
    QFETCH(qint64, size);
    QFETCH(QString, refusal);
    const UploadSendCheck check =
        UploadSendCheck::check(runtimeWithLimit(limit), QStringLiteral("file"), QStringLiteral("f"), size,
                               language(QStringLiteral("en")));
    QCOMPARE(check.refusal.value_or(QString()), refusal);
}

PELORA_TEST_GUILESS_MAIN(UploadSendCheckTest)
#include "upload_send_check_test.moc"
