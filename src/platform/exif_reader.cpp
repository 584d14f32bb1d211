/*
 * Calls the EXIF module's C functions and turns the text they return into a map for the viewers.
 * Both functions come from one shared module object, the same one whose path setModulePath
 * changes. read() reports failures by throwing, while readInBackground runs it on a pool thread,
 * logs a standard exception and gives none instead.
 */
#include "platform/exif_reader.h"

#include "utils/own_module.h"
#include "utils/log.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace {

using ReadFn = int (*)(const unsigned char*, unsigned long, char**);
using FreeFn = void (*)(char*);

OwnModule& exifModule() {
    static OwnModule m(QStringLiteral("PELORA_EXIF_MODULE"), QStringLiteral("libpelora_exif.so"), "EXIF reading",
                       QStringLiteral("[Exif]"));
    return m;
}

// The module's tag names and the keys the viewers know them by.
QString shownKey(const QByteArray& tag) {
    static const QMap<QByteArray, QString> keys{
        {"Exif.Image.DateTime", QStringLiteral("DateTime")},
        {"Exif.Image.Model", QStringLiteral("Model")},
        {"Exif.Photo.ISOSpeedRatings", QStringLiteral("ISOSpeedRatings")},
        {"Exif.Photo.FNumber", QStringLiteral("FNumber")},
        {"Exif.Photo.ExposureTime", QStringLiteral("ExposureTime")},
        {"Exif.Photo.FocalLength", QStringLiteral("FocalLength")},
    };
    return keys.value(tag);
}

} // namespace

void ExifReader::setModulePath(const QString& path) {
    exifModule().setPath(path);
}

QString ExifReader::modulePath() {
    return exifModule().path();
}

std::optional<ExifMap> ExifReader::read(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    const auto readFn = exifModule().resolve<ReadFn, Unavailable>("pelora_exif_read");
    // Resolved before the read, so a module without it throws while there is no buffer to release.
    const auto freeFn = exifModule().resolve<FreeFn, Unavailable>("pelora_exif_free");
    char* out = nullptr;
    const int rc = readFn(reinterpret_cast<const unsigned char*>(bytes.constData()),
                          static_cast<unsigned long>(bytes.size()), &out);
    // Copied before the free; a null buffer becomes empty text.
    const QByteArray result(out ? out : "");
    if (out) {
        freeFn(out);
    }
    if (rc != 0) {
        throw std::runtime_error("EXIF reading failed: " + result.toStdString());
    }
    const QList<QByteArray> lines = result.split('\n');
    // The first line is the tag count. Empty text splits into one empty line, which parses as 0
    // and gives none.
    if (lines.isEmpty() || lines.first().toLongLong() <= 0) {
        return std::nullopt;
    }
    ExifMap map;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype tab = lines[i].indexOf('\t');
        // "2\nExif.Image.Model\tX\n" splits into "2", the Model line and a final empty piece,
        // which has no tab and is skipped here.
        if (tab <= 0) {
            continue;
        }
        const QString key = shownKey(lines[i].left(tab));
        // A tag missing from the table in shownKey comes back as an empty key and is left out.
        if (!key.isEmpty()) {
            map.insert(key, QString::fromUtf8(lines[i].mid(tab + 1)));
        }
    }
    return map;
}

QCoro::Task<std::optional<ExifMap>> ExifReader::readInBackground(QByteArray bytes) {
    QFuture<std::optional<ExifMap>> reading = QtConcurrent::run([bytes]() -> std::optional<ExifMap> {
        try {
            return read(bytes);
        } catch (const std::exception& error) {
            // Unavailable derives from std::runtime_error, so a missing module ends here too.
            logDebug(QStringLiteral("[Exif]"), QString::fromUtf8(error.what()));
            return std::nullopt;
        }
    });
    const std::optional<ExifMap> map = co_await std::move(reading);
    co_return map;
}
