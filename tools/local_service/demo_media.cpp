/*
 * Builds sound, video and download samples in memory and posts them as chat messages between the
 * first two users of the service's state. Seeding first fills the object storage, or tells it to
 * fail or stall for a key, and then adds messages that name the same keys, so both steps have to
 * stay in line. The tone is computed sample by sample, while the clip comes from an ffmpeg child
 * process and may turn out empty.
 */
#include "local_service/demo_media.h"

#include "local_service/demo_pictures.h"
#include "local_service/local_service.h"
#include "local_service/message_store.h"
#include "local_service/object_storage.h"
#include "local_service/state_store.h"

#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>

namespace localsvc {

QByteArray demoWav(int milliseconds, int frequencyHz, int sampleRate) {
    // Widened to 64 bits before multiplying, since at 22050 Hz the product would pass the 32-bit
    // limit after about 97 seconds. The default rate for 3000 ms gives 66150 samples, or 132300
    // data bytes.
    const qint32 samples = qint32(qint64(sampleRate) * milliseconds / 1000);
    QByteArray data(samples * 2, Qt::Uninitialized);
    for (qint32 i = 0; i < samples; ++i) {
        // At 0.3 of full range the peaks stay near 9830, so the cast to 16 bits cannot overflow.
        const double value = std::sin(2.0 * M_PI * frequencyHz * i / sampleRate) * 0.3;
        qToLittleEndian<qint16>(qint16(value * 32767), data.data() + i * 2);
    }
    QByteArray wav;
    auto u32 = [&wav](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    auto u16 = [&wav](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    wav.append("RIFF");
    // RIFF counts the bytes after this field: 36 of remaining header plus the samples. The whole
    // header is 44 bytes.
    u32(quint32(36 + data.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(quint32(sampleRate));
    // Bytes per second, then bytes per frame and bits per sample; all three follow from one 2-byte
    // channel and have to change together.
    u32(quint32(sampleRate * 2));
    u16(2);
    u16(16);
    wav.append("data");
    u32(quint32(data.size()));
    wav.append(data);
    return wav;
}

QByteArray demoClip(int seconds, int width, int height) {
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return {};
    }
    const QString out = dir.filePath(QStringLiteral("clip.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=duration=%1:size=%2x%3:rate=25").arg(seconds).arg(width).arg(height),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"), QStringLiteral("-shortest"), out});
    // Blocks the caller for up to 60 seconds. A program that cannot start, a timeout, a crash and
    // a nonzero exit all end in an empty result.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        return {};
    }
    // Read into memory here because the temporary directory is deleted with the file when the
    // function returns.
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QString> seedDemoMediaMessages(LocalService& service) {
    StateStore& state = service.state();
    const std::vector<qint64> users = state.userIds();
    if (users.size() < 2) {
        return {};
    }
    const qint64 me = users[0];
    const qint64 friendId = users[1];
    ObjectStorage& storage = service.storage();

    const QString clip = QStringLiteral("video/demo/pattern.mp4");
    const QString poster = QStringLiteral("image/demo/pattern_poster.jpg");
    const QString bare = QStringLiteral("video/demo/bare.mp4");
    const QString tone = QStringLiteral("audio/demo/tone.wav");
    const QString notes = QStringLiteral("files/demo/notes.txt");
    const QString broken = QStringLiteral("files/demo/broken.pdf");
    const QString slow = QStringLiteral("files/demo/slow.zip");
    const QByteArray clipBytes = demoClip(4, 320, 180);
    // With an empty clip neither video key gets an object, yet both messages are still added and
    // both keys returned.
    if (!clipBytes.isEmpty()) {
        storage.putObject(clip, clipBytes);
        storage.putObject(bare, clipBytes);
    }
    storage.putObject(poster, demoPicture(320, 180, QColor(20, 20, 60), QColor(200, 60, 60)));
    storage.putObject(tone, demoWav(3000));
    storage.putObject(notes, QByteArray("Pelora demo notes\n").repeated(64));
    storage.failMedia(broken, 500);
    storage.putObject(slow, QByteArray(3 * 1024 * 1024, 'z'));
    // The stall point, 65536 bytes, lies well inside the 3145728-byte object, so it falls partway
    // through the download.
    storage.setStallAfter(slow, 64 * 1024);

    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    struct Shown {
        QString type;
        QString key;
        qint64 sender;
        nlohmann::ordered_json extra;
        int minutesAgo;
    };
    // Rows run from oldest to newest. The size given for the notes has to follow the content
    // stored above: 18 bytes a line times 64 lines.
    const Shown shown[] = {
        {QStringLiteral("video"), clip, friendId,
         {{"posterPath", poster.toStdString()}, {"aspectRatio", 16.0 / 9.0}, {"mimeType", "video/mp4"}}, 9},
        {QStringLiteral("video"), bare, me, {{"mimeType", "video/mp4"}}, 8},
        {QStringLiteral("audio"), tone, friendId, {{"mimeType", "audio/wav"}}, 7},
        {QStringLiteral("file"), notes, friendId,
         {{"fileName", "notes.txt"}, {"fileSize", 18 * 64}, {"mimeType", "text/plain"}}, 6},
        {QStringLiteral("file"), broken, me, {{"fileName", "broken.pdf"}, {"fileSize", 48213}}, 5},
        {QStringLiteral("file"), slow, friendId, {{"fileName", "slow.zip"}, {"fileSize", 3 * 1024 * 1024}}, 4},
    };
    for (const Shown& s : shown) {
        StoredMessage message;
        message.senderId = s.sender;
        message.toId = s.sender == me ? friendId : me;
        nlohmann::ordered_json media{{"path", s.key.toStdString()}, {"providerKey", ObjectStorage::kProviderKey}};
        // Merged last, so a row's field named like one of the two common ones would replace it.
        for (auto it = s.extra.begin(); it != s.extra.end(); ++it) {
            media[it.key()] = it.value();
        }
        const char* text = s.type == u"video" ? "[Video]" : s.type == u"audio" ? "[Audio]" : "[File]";
        message.payload = nlohmann::ordered_json{
            {"id", 0},
            {"text", text},
            {"timestamp", nowMs - qint64(s.minutesAgo) * 60000},
            {"senderId", message.senderId},
            {"toId", message.toId},
            {"senderName", state.user(s.sender)->profile.value("nickName", nlohmann::ordered_json(""))},
            {"type", s.type.toStdString()},
            {"media", media},
            {"isRecalled", false},
            {"isRead", false}};
        state.messages().add(std::move(message));
    }
    return {clip, bare, tone, notes, broken, slow};
}

} // namespace localsvc
