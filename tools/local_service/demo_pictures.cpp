/*
 * Draws JPEG test pictures, can give one a hand-built EXIF block, and posts three of them as image
 * messages between the first two users. The EXIF bytes come from a small directory builder that is
 * filled tag by tag and then laid out at a given offset. Because the first directory has to point
 * at the second, its layout is done once to measure it and again with the real offset. Seeding
 * sets up the stored pictures before it adds the messages that name them.
 */
#include "local_service/demo_pictures.h"

#include "local_service/local_service.h"
#include "local_service/message_store.h"
#include "local_service/object_storage.h"
#include "local_service/state_store.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QtEndian>

#include <algorithm>

namespace localsvc {

QByteArray demoPicture(int width, int height, const QColor& from, const QColor& to) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    // The pen scales with the picture, 15 pixels at a width of 1200, but never drops below 2, so
    // the ring still shows on small thumbnails.
    painter.setPen(QPen(Qt::white, qMax(2, width / 80)));
    painter.drawEllipse(QPoint(width / 2, height / 2), width / 5, height / 5);
    // Painting has to be finished before the image is encoded below.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

namespace {

// One TIFF directory written in place: 12-byte entries, values over 4 bytes in a data area after it.
class TiffDirectory {
public:
    enum Type : quint16 { kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

    // The count includes the closing NUL, as TIFF requires; characters outside Latin-1 are lost.
    void ascii(quint16 tag, const QString& text) {
        QByteArray value = text.toLatin1();
        value.append('\0');
        add(tag, Type::kAscii, quint32(value.size()), value);
    }
    // The 2 bytes sit at the start of a zero-filled 4-byte field, so the value fits inside its
    // entry while the count stays 1.
    void shortValue(quint16 tag, quint16 v) {
        QByteArray value(4, '\0');
        qToLittleEndian<quint16>(v, value.data());
        add(tag, Type::kShort, 1, value);
    }
    void longValue(quint16 tag, quint32 v) {
        QByteArray value(4, '\0');
        qToLittleEndian<quint32>(v, value.data());
        add(tag, Type::kLong, 1, value);
    }
    void rationalValue(quint16 tag, quint32 numerator, quint32 denominator) {
        QByteArray value(8, '\0');
        qToLittleEndian<quint32>(numerator, value.data());
        qToLittleEndian<quint32>(denominator, value.data() + 4);
        add(tag, Type::kRational, 1, value);
    }

    // The directory placed at `offset` of the TIFF data (offsets inside it count from the TIFF header).
    QByteArray build(quint32 offset) const {
        // Long values start after the 2-byte entry count, the entries and the 4-byte link: three
        // entries at offset 8 put the first one at 8 + 2 + 36 + 4 = 50.
        const quint32 dataStart = offset + 2 + quint32(m_entries.size()) * 12 + 4;
        QByteArray head(2, '\0');
        qToLittleEndian<quint16>(quint16(m_entries.size()), head.data());
        QByteArray data;
        for (const Entry& e : m_entries) {
            QByteArray entry(12, '\0');
            qToLittleEndian<quint16>(e.tag, entry.data());
            qToLittleEndian<quint16>(e.type, entry.data() + 2);
            qToLittleEndian<quint32>(e.count, entry.data() + 4);
            if (e.value.size() <= 4) {
                // Replaces only as many bytes as the value has, so the entry stays 12 bytes long
                // and the rest stays zero.
                entry.replace(8, e.value.size(), e.value);
            } else {
                qToLittleEndian<quint32>(dataStart + quint32(data.size()), entry.data() + 8);
                data.append(e.value);
                // TIFF wants value offsets to be even, so an odd-length value gets a padding byte
                // that its count leaves out.
                if (data.size() % 2) {
                    data.append('\0');
                }
            }
            head.append(entry);
        }
        head.append(QByteArray(4, '\0')); // no next directory
        return head + data;
    }
    // The offset changes the numbers written but not the length, so building at 0 measures the
    // directory for any position.
    quint32 size() const { return quint32(build(0).size()); }

private:
    struct Entry {
        quint16 tag;
        quint16 type;
        quint32 count;
        QByteArray value;
    };
    // A tag added twice is kept twice, in the order of the calls; nothing is replaced.
    void add(quint16 tag, quint16 type, quint32 count, QByteArray value) {
        // Readers expect the entries sorted by tag.
        auto at = std::find_if(m_entries.begin(), m_entries.end(), [tag](const Entry& e) { return e.tag > tag; });
        m_entries.insert(at, Entry{tag, type, count, std::move(value)});
    }
    QList<Entry> m_entries;
};

} // namespace

QByteArray withExif(const QByteArray& jpeg, const DemoExif& exif) {
    if (jpeg.size() < 2 || quint8(jpeg[0]) != 0xFF || quint8(jpeg[1]) != 0xD8) {
        return jpeg;
    }
    TiffDirectory photo;
    // Fractions keep the values exact: the defaults mean 1/125 s, f/2.8 and 4.2 mm.
    photo.rationalValue(0x829A, exif.exposureNumerator, exif.exposureDenominator);
    photo.rationalValue(0x829D, exif.fNumberNumerator, exif.fNumberDenominator);
    photo.shortValue(0x8827, exif.iso);
    photo.rationalValue(0x920A, exif.focalNumerator, exif.focalDenominator);

    TiffDirectory first;
    first.ascii(0x0110, exif.model);
    first.ascii(0x0132, exif.dateTime);
    first.longValue(0x8769, 0); // the EXIF directory's offset, known once the first one's size is
    const quint32 firstOffset = 8;
    // With the demo's 15-character model and 19-character date, each plus a NUL, the first
    // directory takes 42 + 16 + 20 = 78 bytes and the second starts at 86.
    const quint32 photoOffset = firstOffset + first.size();
    // The same entries again, now with the real offset. That number takes 4 bytes whatever its
    // value, so the measured size still holds; a tag added to one directory has to be added to the
    // other.
    TiffDirectory placed;
    placed.ascii(0x0110, exif.model);
    placed.ascii(0x0132, exif.dateTime);
    placed.longValue(0x8769, photoOffset);

    // The explicit length keeps the NUL in the header. Directory offsets count from this point,
    // not from the Exif prefix put before it later.
    QByteArray tiff("II*\0", 4);
    QByteArray offset(4, '\0');
    qToLittleEndian<quint32>(firstOffset, offset.data());
    tiff.append(offset);
    tiff.append(placed.build(firstOffset));
    tiff.append(photo.build(photoOffset));

    QByteArray segment("Exif\0\0", 6);
    segment.append(tiff);
    QByteArray marker(4, '\0');
    marker[0] = char(0xFF);
    marker[1] = char(0xE1);
    // JPEG lengths are big-endian, unlike the TIFF data here, and include their own 2 bytes but
    // not the marker: the demo's 170-byte segment is written as 172. The 16-bit field limits the
    // segment to 65533 bytes.
    qToBigEndian<quint16>(quint16(segment.size() + 2), marker.data() + 2);
    return jpeg.left(2) + marker + segment + jpeg.mid(2);
}

QList<QString> seedDemoPictureMessages(LocalService& service) {
    StateStore& state = service.state();
    const std::vector<qint64> users = state.userIds();
    if (users.size() < 2) {
        return {};
    }
    const qint64 me = users[0];
    const qint64 friendId = users[1];
    ObjectStorage& storage = service.storage();

    const QString lake = QStringLiteral("image/demo/lake.jpg");
    const QString camera = QStringLiteral("image/demo/camera.jpg");
    const QString noThumb = QStringLiteral("image/demo/meadow.jpg");
    storage.putObject(lake, demoPicture(1200, 800, QColor(30, 120, 200), QColor(200, 240, 255)));
    // A thumbnail's key is the picture's key with _thumb before the extension. The messages do not
    // name it.
    storage.putObject(QStringLiteral("image/demo/lake_thumb.jpg"),
                      demoPicture(300, 200, QColor(30, 120, 200), QColor(200, 240, 255)));
    DemoExif facts;
    facts.model = QStringLiteral("Pelora Demo Cam");
    facts.dateTime = QStringLiteral("2026:03:14 09:26:53");
    storage.putObject(camera, withExif(demoPicture(800, 1000, QColor(230, 120, 40), QColor(90, 30, 120)), facts));
    storage.putObject(QStringLiteral("image/demo/camera_thumb.jpg"),
                      demoPicture(240, 300, QColor(230, 120, 40), QColor(90, 30, 120)));
    storage.putObject(noThumb, demoPicture(900, 600, QColor(60, 160, 70), QColor(240, 230, 120)));
    storage.failMedia(QStringLiteral("image/demo/meadow_thumb.jpg"), 500);

    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    struct Shown {
        QString key;
        qint64 sender;
        double aspect;
        int minutesAgo;
    };
    // The aspect is width over height and has to match the sizes drawn above, such as 800 / 1000 =
    // 0.8.
    const Shown shown[] = {{lake, friendId, 1.5, 30}, {camera, me, 0.8, 20}, {noThumb, friendId, 1.5, 10}};
    for (const Shown& s : shown) {
        StoredMessage message;
        message.senderId = s.sender;
        message.toId = s.sender == me ? friendId : me;
        const QString fileName = s.key.section(QLatin1Char('/'), -1);
        message.payload = nlohmann::ordered_json{
            {"id", 0},
            {"text", "[Image]"},
            {"timestamp", nowMs - qint64(s.minutesAgo) * 60000},
            {"senderId", message.senderId},
            {"toId", message.toId},
            {"senderName", state.user(s.sender)->profile.value("nickName", nlohmann::ordered_json(""))},
            {"type", "image"},
            {"media",
             {{"path", s.key.toStdString()},
              {"providerKey", ObjectStorage::kProviderKey},
              {"fileName", fileName.toStdString()},
              {"mimeType", "image/jpeg"},
              {"aspectRatio", s.aspect}}},
            {"isRecalled", false},
            {"isRead", false}};
        state.messages().add(std::move(message));
    }
    return {lake, camera, noThumb};
}

} // namespace localsvc
