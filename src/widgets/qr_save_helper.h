#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QWidget;

// Turning a shown part of a page (a QR card, a poster) into a PNG file.
namespace QrSaveHelper {

// `widget` drawn at three device pixels per logical pixel (a card 220 px wide gives 660 pixels), as PNG;
// nothing when there is no widget or the picture cannot be made.
std::optional<QByteArray> renderQrToBytes(QWidget* widget);

// Writes `bytes` as `fileName` in the downloads folder, else the documents folder, else the temporary folder,
// replacing a file of that name; gives the file's full path. Throws std::runtime_error when writing fails.
// Touches the disk: for workers.
QString fallbackSaveGetPath(const QByteArray& bytes, const QString& fileName);

// Tests point the folders elsewhere; an empty text means the machine has none, nothing the platform's.
void setFoldersForTests(std::optional<QString> downloads, std::optional<QString> documents);

} // namespace QrSaveHelper
