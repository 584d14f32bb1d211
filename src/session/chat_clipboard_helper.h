#pragma once

#include "models/message_model.h"
#include "platform/picked_file.h"

#include <QByteArray>
#include <QClipboard>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <QCoro/QCoroTask>

#include <optional>

class QMimeData;

struct ChatClipboardMedia {
    PickedFile file;
    MessageType type = MessageType::file;
    std::optional<QByteArray> bytes; // the content, for pictures small enough to show at once

    bool operator==(const ChatClipboardMedia&) const = default;
};

// What the composer can paste from the clipboard: a picture (written to a file first) or a copied file.
class ChatClipboardHelper {
public:
    // Pictures larger than this are sent from their file without their bytes in memory.
    static constexpr qint64 maxInlineImageBytes = 8388608;

    // A picture on the clipboard wins; otherwise the first usable entry of the copied file list. None when
    // nothing is usable or anything fails. The picture is written to a file of the signed-in user's
    // private paste folder; discard it with removePastedFile once it is sent or dropped.
    [[nodiscard]] static QCoro::Task<std::optional<ChatClipboardMedia>> readMedia();
    // The same from the X11 selection (a middle click), or from what was dropped: `data` is read before
    // this returns, so a drop's data may go away while the work runs.
    [[nodiscard]] static QCoro::Task<std::optional<ChatClipboardMedia>> readMedia(QClipboard::Mode mode);
    [[nodiscard]] static QCoro::Task<std::optional<ChatClipboardMedia>> readMedia(const QMimeData* data);
    // What the clipboard or the selection holds now; null without a GUI or where the platform has no
    // selection.
    static const QMimeData* clipboardData(QClipboard::Mode mode);
    // The platform keeps a selection (X11, Wayland), or a test stands one in.
    [[nodiscard]] static bool hasSelection();
    // Offscreen test platforms have no selection: tests give one here (null ends it).
    static void setSelectionForTests(const QMimeData* data);
    // Image, video or audio by the MIME type of the name, then by extension; anything else a file.
    static MessageType inferMessageType(const PickedFile& file);

    // The signed-in user's paste folder inside the application's cache location (not created here).
    static QString pasteDirectory();
    // Deletes a picture file readMedia wrote. Files outside the paste folder (copied files the user owns)
    // are never touched. True when the file was removed.
    [[nodiscard]] static bool removePastedFile(const QString& path);

private:
    // The picture bytes and copied file paths, taken from the clipboard on the UI thread.
    struct ClipboardContent {
        QByteArray pictureBytes; // the clipboard's own PNG bytes
        QImage picture;          // any other picture, encoded as PNG on the worker
        QStringList filePaths;
    };
    static ClipboardContent takeContent(const QMimeData* data);
    [[nodiscard]] static QCoro::Task<std::optional<ChatClipboardMedia>> mediaOf(ClipboardContent content);
    [[nodiscard]] static std::optional<ChatClipboardMedia> mediaFromContent(ClipboardContent content,
                                                                            QString directory, qint64 nowMs);
    [[nodiscard]] static std::optional<ChatClipboardMedia>
    writePicture(const QByteArray& bytes, const QString& directory, qint64 nowMs);
    [[nodiscard]] static std::optional<ChatClipboardMedia> fromFilePath(const QString& path);
};
