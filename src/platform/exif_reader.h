#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <optional>
#include <stdexcept>

// What the picture viewers show of a picture's EXIF data: up to six entries, keyed "DateTime", "Model",
// "ISOSpeedRatings", "FNumber", "ExposureTime" and "FocalLength", each holding the tag's printed value.
using ExifMap = QMap<QString, QString>;

// Reads EXIF tags through our exiv2 module, loaded the first time a picture is opened: the process does not
// load exiv2 at start.
class ExifReader {
public:
    class Unavailable : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // None when the picture carries no EXIF tag at all; else the map of the shown tags present, which is
    // empty when the picture has only other tags (an orientation, say). Throws Unavailable ("EXIF reading
    // is not available: ...") when the module is missing and std::runtime_error when the bytes are no
    // picture it reads. Safe on worker threads.
    static std::optional<ExifMap> read(const QByteArray& bytes);

    // read() on a worker thread. Never throws: a failure is logged and gives none.
    static QCoro::Task<std::optional<ExifMap>> readInBackground(QByteArray bytes);

    // Where the module is looked for: PELORA_EXIF_MODULE, else beside the executable. Setting it forgets an
    // earlier attempt.
    static void setModulePath(const QString& path);
    static QString modulePath();
};
