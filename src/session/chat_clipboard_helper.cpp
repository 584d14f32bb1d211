/*
 * Turns clipboard, selection or dropped data into one media item for the composer. The data is
 * first copied into a ClipboardContent on the calling thread, because Qt owns the source and may
 * change it; a worker then encodes, writes or reads files from that copy. Pictures become new
 * files in the current user's paste folder, while copied files are used where they lie. Failures
 * along the way are mostly logged and end as an empty result, so callers need only test for a
 * value.
 */
#include "session/chat_clipboard_helper.h"

#include "session/storage_provider.h"
#include "utils/async/clock.h"
#include "utils/log.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QUrl>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString kChatClipboardHelperTag = QStringLiteral("[ChatClipboard]");

constexpr QFileDevice::Permissions ownerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Not owned: the test that sets it must keep the data alive until it sets null again.
const QMimeData* testSelection = nullptr;

// The paste folder and its parent, owner-only, whether they were there before or not.
bool preparePrivateFolder(const QString& directory) {
    if (!QDir().mkpath(directory)) {
        return false;
    }
    // For ".../clipboard_paste/42" the parent is ".../clipboard_paste", which holds the folders of
    // all user ids. If either permission cannot be set the result is false, and the caller writes
    // no picture.
    const QString parent = QFileInfo(directory).absolutePath();
    return QFile::setPermissions(parent, ownerOnlyFolder) &&
           QFile::setPermissions(directory, ownerOnlyFolder);
}

} // namespace

// Without a signed-in user the id is 0, giving "clipboard_paste/0". The path is worked out anew on
// each call, so after a change of user it names another folder and removePastedFile refuses the
// earlier user's files.
QString ChatClipboardHelper::pasteDirectory() {
    const std::optional<PlayerinfoModel>& user = StorageProvider::playerInfoNotifier().value();
    const qint64 userId = user ? user->id : 0;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return QDir(cache).filePath(QStringLiteral("clipboard_paste/") + QString::number(userId));
}

bool ChatClipboardHelper::removePastedFile(const QString& path) {
    const QFileInfo file(path);
    if (!file.isFile()) {
        return false;
    }
    // Canonical paths have links and ".." resolved, so the comparison is between real locations: a
    // link in the paste folder that points elsewhere is refused, as is a file in a subfolder. The
    // canonical path is empty when the folder does not exist, hence the check for that.
    const QString folder = QFileInfo(pasteDirectory()).canonicalFilePath();
    if (folder.isEmpty() || file.canonicalPath() != folder) {
        return false;
    }
    return QFile::remove(file.canonicalFilePath());
}

MessageType ChatClipboardHelper::inferMessageType(const PickedFile& file) {
    const QString source = file.path.isEmpty() ? file.name : file.path;
    static const QMimeDatabase mimeDatabase;
    // By name only: the type must not depend on reading the file.
    const QString mime = mimeDatabase.mimeTypeForFile(source, QMimeDatabase::MatchExtension).name();
    if (mime.startsWith(QLatin1String("image/"))) {
        return MessageType::image;
    }
    if (mime.startsWith(QLatin1String("video/"))) {
        return MessageType::video;
    }
    if (mime.startsWith(QLatin1String("audio/"))) {
        return MessageType::audio;
    }
    // Catches media names that the MIME database does not know or files under another kind. Only
    // the part after the last dot counts, in lower case, so "clip.MP4" is looked up as "mp4".
    const QString extension = QFileInfo(source).suffix().toLower();
    static const QStringList images{"jpg", "jpeg", "png", "gif", "bmp", "webp", "heic", "heif"};
    static const QStringList videos{"mp4", "mov", "avi", "mkv", "flv", "3gp", "webm"};
    static const QStringList audios{"mp3", "wav", "aac", "m4a", "flac", "ogg", "wma"};
    if (images.contains(extension)) {
        return MessageType::image;
    }
    if (videos.contains(extension)) {
        return MessageType::video;
    }
    if (audios.contains(extension)) {
        return MessageType::audio;
    }
    return MessageType::file;
}

// The returned data stays owned by the clipboard and may change once the event loop runs, so copy
// what is needed at once, as takeContent does.
const QMimeData* ChatClipboardHelper::clipboardData(QClipboard::Mode mode) {
    if (mode == QClipboard::Selection && testSelection) {
        return testSelection;
    }
    // Only a GUI application has a clipboard.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return nullptr;
    }
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData(mode) : nullptr;
}

// Tells whether a selection is supported, not whether it holds anything.
bool ChatClipboardHelper::hasSelection() {
    if (testSelection) {
        return true;
    }
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return false;
    }
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard && clipboard->supportsSelection();
}

void ChatClipboardHelper::setSelectionForTests(const QMimeData* data) {
    testSelection = data;
}

ChatClipboardHelper::ClipboardContent ChatClipboardHelper::takeContent(const QMimeData* data) {
    ClipboardContent content;
    if (!data) {
        return content;
    }
    // Ready PNG bytes are taken as they are, which saves decoding and encoding them again; the
    // image is fetched only when there are none.
    content.pictureBytes = data->data(QStringLiteral("image/png"));
    if (content.pictureBytes.isEmpty() && data->hasImage()) {
        content.picture = qvariant_cast<QImage>(data->imageData());
    }
    // A URL that is not a local file is kept as text, and fromFilePath drops it later unless a
    // file of that name exists.
    for (const QUrl& url : data->urls()) {
        content.filePaths << (url.isLocalFile() ? url.toLocalFile() : url.toString());
    }
    return content;
}

std::optional<ChatClipboardMedia> ChatClipboardHelper::writePicture(const QByteArray& bytes,
                                                                    const QString& directory, qint64 nowMs) {
    if (!preparePrivateFolder(directory)) {
        logDebug(kChatClipboardHelperTag, QStringLiteral("paste folder could not be prepared"), LogArea::ui);
        return std::nullopt;
    }
    const QString stem = QStringLiteral("paste_") + QString::number(nowMs);
    // Two pastes within one millisecond get a suffix rather than overwrite each other.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString suffix = attempt == 0 ? QString() : QStringLiteral("_") + QString::number(attempt);
        const QString name = stem + suffix + QStringLiteral(".png");
        const QString path = QDir(directory).filePath(name);
        QFile file(path);
        // NewOnly makes the open fail on an existing file. If the path exists the next suffix is
        // tried; any other cause, such as a folder that cannot be written, would fail for each
        // suffix too, so it ends the loop.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(path)) {
                continue;
            }
            logDebug(kChatClipboardHelperTag, QStringLiteral("pasted picture could not be created"), LogArea::ui);
            return std::nullopt;
        }
        // The permissions come before the bytes, so the picture is never in the file under wider
        // ones. The flush brings out errors of buffered data, such as a full disk, while they can
        // still be checked.
        const bool written = file.setPermissions(ownerOnlyFile) && file.write(bytes) == bytes.size() &&
                             file.flush() && file.error() == QFileDevice::NoError;
        file.close();
        if (!written) {
            // A partly written picture must not stay behind, since no caller would learn its path
            // to remove it.
            QFile::remove(path);
            logDebug(kChatClipboardHelperTag, QStringLiteral("pasted picture could not be written"), LogArea::ui);
            return std::nullopt;
        }
        return ChatClipboardMedia{PickedFile{name, path, qint64(bytes.size()), std::nullopt},
                                  MessageType::image, bytes};
    }
    return std::nullopt;
}

// Accepts only an existing regular file, so folders and stale paths are passed over and the caller
// can try the next entry.
std::optional<ChatClipboardMedia> ChatClipboardHelper::fromFilePath(const QString& rawPath) {
    const QString trimmed = rawPath.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("content://"))) {
        return std::nullopt;
    }
    const QString path = QDir::toNativeSeparators(trimmed);
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        return std::nullopt;
    }
    ChatClipboardMedia media;
    media.file = PickedFile{info.fileName(), path, info.size(), std::nullopt};
    media.type = inferMessageType(media.file);
    // Bytes are loaded only for images of up to 8 MiB. A failed read does not reject the file: the
    // media is still returned, just without bytes.
    if (media.type == MessageType::image && media.file.size <= maxInlineImageBytes) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray content = file.readAll();
            // readAll returns whatever it got even after an error, so the error state decides
            // whether the content is kept.
            if (file.error() == QFileDevice::NoError) {
                media.bytes = std::move(content);
            }
        }
    }
    return media;
}

std::optional<ChatClipboardMedia> ChatClipboardHelper::mediaFromContent(ClipboardContent content,
                                                                        QString directory, qint64 nowMs) {
    QByteArray picture = content.pictureBytes;
    if (picture.isEmpty() && !content.picture.isNull()) {
        QBuffer buffer(&picture);
        if (!buffer.open(QIODevice::WriteOnly) || !content.picture.save(&buffer, "PNG")) {
            // Dropping a partial encoding leaves the picture empty, and the copied files below get
            // their turn.
            picture.clear();
        }
    }
    if (!picture.isEmpty()) {
        // Once there are picture bytes this result is final: if writing them fails, the copied
        // files are not tried.
        return writePicture(picture, directory, nowMs);
    }
    for (const QString& path : content.filePaths) {
        if (std::optional<ChatClipboardMedia> media = fromFilePath(path)) {
            return media;
        }
    }
    return std::nullopt;
}

QCoro::Task<std::optional<ChatClipboardMedia>> ChatClipboardHelper::readMedia() {
    return readMedia(QClipboard::Clipboard);
}

// Not a coroutine itself, so the clipboard is read before this returns; mediaOf then owns the copy
// by value.
QCoro::Task<std::optional<ChatClipboardMedia>> ChatClipboardHelper::readMedia(QClipboard::Mode mode) {
    ClipboardContent content;
    try {
        content = takeContent(clipboardData(mode));
    } catch (const std::exception&) {
        logDebug(kChatClipboardHelperTag, QStringLiteral("clipboard could not be read"), LogArea::ui);
        content = {};
    }
    return mediaOf(std::move(content));
}

QCoro::Task<std::optional<ChatClipboardMedia>> ChatClipboardHelper::readMedia(const QMimeData* data) {
    ClipboardContent content;
    try {
        content = takeContent(data);
    } catch (const std::exception&) {
        logDebug(kChatClipboardHelperTag, QStringLiteral("dropped data could not be read"), LogArea::ui);
        content = {};
    }
    return mediaOf(std::move(content));
}

QCoro::Task<std::optional<ChatClipboardMedia>> ChatClipboardHelper::mediaOf(ClipboardContent content) {
    if (content.pictureBytes.isEmpty() && content.picture.isNull() && content.filePaths.isEmpty()) {
        co_return std::nullopt;
    }
    // Folder and time are fixed before the worker starts, so a change of user meanwhile does not
    // redirect the picture.
    const QString directory = pasteDirectory();
    const qint64 nowMs = Clock::instance().nowMs();
    // Encoding, writing and reading files stay off the UI thread.
    QFuture<std::optional<ChatClipboardMedia>> work = QtConcurrent::run(
        [content = std::move(content), directory, nowMs]() -> std::optional<ChatClipboardMedia> {
            // Standard exceptions are caught on the worker, so they become an empty result instead
            // of being thrown at the await.
            try {
                return mediaFromContent(content, directory, nowMs);
            } catch (const std::exception& e) {
                logDebug(kChatClipboardHelperTag,
                         QStringLiteral("pasted media could not be stored: ") + QString::fromUtf8(e.what()));
                return std::nullopt;
            }
        });
    std::optional<ChatClipboardMedia> media = co_await std::move(work);
    co_return media;
}
