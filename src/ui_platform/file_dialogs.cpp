/*
 * Runs the open and save dialogs as coroutines and reads picked files on a worker thread. Both
 * dialog methods take the same path: set up a QFileDialog, connect its signals to a completer,
 * open it and await the answer. pickFiles() then builds one entry per path and, when data is
 * wanted, reads the files one after another through readPickedFile(). The process-wide instance is
 * made on first use under a mutex.
 */
#include "ui_platform/file_dialogs.h"

#include "utils/async/completer.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QMutex g_mutex;
std::shared_ptr<FileDialogs> g_instance;

// What the worker hands back. An empty `error` means success, so an empty file is a valid result
// with no bytes.
struct ReadResult {
    QByteArray bytes;
    QString error;
};

} // namespace

QStringList FileDialogs::nameFilters(FileType type) {
    if (type == FileType::image) {
        return {QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)")};
    }
    if (type == FileType::media) {
        return {
            QStringLiteral("Pictures and videos (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.heic *.heif *.mp4 "
                           "*.mov *.avi *.mkv *.flv *.3gp *.webm)")};
    }
    return {QStringLiteral("All files (*)")};
}

QStringList FileDialogs::nameFilters(const OpenOptions& options) {
    if (options.extensions.isEmpty()) {
        return nameFilters(options.type);
    }
    // Extensions "zip" and "json" with type any give "Files (*.zip *.json)"; the type only picks
    // the label here.
    QStringList patterns;
    for (const QString& extension : options.extensions) {
        patterns.append(QStringLiteral("*.") + extension);
    }
    const QString label =
        options.type == FileType::image ? QStringLiteral("Images") : QStringLiteral("Files");
    return {QStringLiteral("%1 (%2)").arg(label, patterns.join(u' '))};
}

QCoro::Task<QByteArray> FileDialogs::readPickedFile(QString path, qint64 maxBytes) {
    // Path and limit are captured by value, so the worker does not depend on the coroutine's
    // frame.
    QFuture<ReadResult> reading = QtConcurrent::run([path, maxBytes]() -> ReadResult {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return {{}, QStringLiteral("cannot read the file: ") + file.errorString()};
        }
        // Refuses a large file before memory is spent on it; a file of exactly `maxBytes` passes.
        if (file.size() > maxBytes) {
            return {{}, QStringLiteral("the file is larger than %1 bytes").arg(maxBytes)};
        }
        // Read one byte past the limit: a file may grow between the size check and the read.
        QByteArray bytes = file.read(maxBytes + 1);
        // With a limit of 10 the read asks for 11 bytes, and getting all 11 proves the file is too
        // long.
        if (bytes.size() > maxBytes) {
            return {{}, QStringLiteral("the file is larger than %1 bytes").arg(maxBytes)};
        }
        return {bytes, {}};
    });
    const ReadResult result = co_await std::move(reading);
    // The worker reports errors as text; they become an exception only here, in the coroutine,
    // where the awaiting caller can catch it.
    if (!result.error.isEmpty()) {
        throw FilePickError(result.error.toStdString());
    }
    co_return result.bytes;
}

FileDialogs& FileDialogs::instance() {
    // The lock covers the lookup only. The returned reference is good for as long as that instance
    // stays installed.
    QMutexLocker lock(&g_mutex);
    if (!g_instance) {
        g_instance = std::make_shared<QtFileDialogs>();
    }
    return *g_instance;
}

void FileDialogs::setInstance(std::shared_ptr<FileDialogs> dialogs) {
    QMutexLocker lock(&g_mutex);
    g_instance = std::move(dialogs);
}

QCoro::Task<QList<PickedFile>> QtFileDialogs::pickFiles(QWidget* parent, OpenOptions options) {
    // The parent may delete the dialog while the coroutine waits; the QPointer then turns null and
    // is checked before each later use.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, options.title);
    dialog->setFileMode(options.allowMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(nameFilters(options));
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // Settled by the answer, or by the dialog going away with its parent (then nothing was picked).
    Completer<QStringList> answered;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [answered, dialog](int code) mutable {
        answered.complete(code == QDialog::Accepted && dialog ? dialog->selectedFiles() : QStringList{});
    });
    // Also fires after a normal answer, once deleteLater() below takes effect, so complete() is
    // then called a second time.
    QObject::connect(dialog, &QObject::destroyed, [answered]() mutable { answered.complete({}); });
    // Returns at once, so the connections above have to be in place before it.
    dialog->open();
    QCoro::Task<QStringList> waiting = answered.future();
    const QStringList paths = co_await std::move(waiting);
    if (dialog) {
        dialog->deleteLater();
    }

    QList<PickedFile> picked;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        PickedFile file{info.fileName(), path, info.size(), std::nullopt};
        if (options.withData) {
            // The limit holds for each file, not for their sum. A failed read throws from here and
            // the entries gathered so far are lost.
            QCoro::Task<QByteArray> reading = readPickedFile(path, options.maxBytes);
            file.bytes = co_await std::move(reading);
        }
        picked.append(file);
    }
    co_return picked;
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveFile(QWidget* parent, SaveOptions options) {
    QPointer<QFileDialog> dialog = new QFileDialog(parent, options.title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(nameFilters(FileType::any));
    dialog->selectFile(options.suggestedName);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    Completer<QString> answered;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [answered, dialog](int code) mutable {
        // Cancelling yields an empty list and so an empty string, the same answer as when the
        // dialog is destroyed.
        const QStringList files =
            code == QDialog::Accepted && dialog ? dialog->selectedFiles() : QStringList{};
        answered.complete(files.isEmpty() ? QString() : files.first());
    });
    QObject::connect(dialog, &QObject::destroyed, [answered]() mutable { answered.complete({}); });
    dialog->open();
    QCoro::Task<QString> waiting = answered.future();
    const QString path = (co_await std::move(waiting)).trimmed();
    if (dialog) {
        dialog->deleteLater();
    }
    // The empty answer of a cancelled or destroyed dialog becomes "no path" here.
    if (path.isEmpty()) {
        co_return std::nullopt;
    }
    co_return path;
}
