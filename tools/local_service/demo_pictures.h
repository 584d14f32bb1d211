#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>

namespace localsvc {

class LocalService;

// A JPEG of a diagonal gradient with a ring, drawn without fonts.
QByteArray demoPicture(int width, int height, const QColor& from, const QColor& to);

// The camera facts a demo picture carries in its EXIF segment.
struct DemoExif {
    QString model;
    QString dateTime; // "YYYY:MM:DD HH:MM:SS"
    quint32 exposureNumerator = 1, exposureDenominator = 125;
    quint32 fNumberNumerator = 28, fNumberDenominator = 10;
    quint16 iso = 200;
    quint32 focalNumerator = 42, focalDenominator = 10;
};

// The JPEG with an EXIF (APP1) segment right after its start marker: the model and date in the first
// directory, exposure, f-number, ISO and focal length in the EXIF directory. Little-endian TIFF layout.
QByteArray withExif(const QByteArray& jpeg, const DemoExif& exif);

// Picture messages of the demo seed, between its first two users: a plain picture, one whose file carries
// EXIF data and one whose thumbnail always fails (500). Returns the object keys of the three pictures.
QList<QString> seedDemoPictureMessages(LocalService& service);

} // namespace localsvc
