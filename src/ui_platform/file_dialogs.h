#pragma once

#include "platform/picked_file.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

class QWidget;

// Thrown by a pick that failed (not by a cancelled one).
class FilePickError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The system's file dialogs. The product uses QFileDialog; tests install a fake that answers as told.
class FileDialogs {
public:
    // media: pictures and videos.
    enum class FileType { any, image, media };

    struct OpenOptions {
        QString title;
        FileType type = FileType::any;
        // When not empty, only names ending in one of these extensions (without the dot) are offered, in
        // place of the file type's list.
        QStringList extensions;
        bool allowMultiple = false;
        // Read each picked file into memory (on a worker thread), refusing files above `maxBytes`.
        bool withData = false;
        qint64 maxBytes = 100LL * 1024 * 1024;
    };

    struct SaveOptions {
        QString title;
        QString suggestedName; // a bare file name, offered in the dialog's folder
    };

    virtual ~FileDialogs() = default;

    // The picked files; empty when the user cancelled. Throws FilePickError when a picked file could not
    // be read or is too large to be read.
    virtual QCoro::Task<QList<PickedFile>> pickFiles(QWidget* parent, OpenOptions options) = 0;
    // The path the user chose to save to (trimmed); none when cancelled or blank. Picks no file type.
    virtual QCoro::Task<std::optional<QString>> saveFile(QWidget* parent, SaveOptions options) = 0;

    // The name patterns the dialog offers for a file type.
    static QStringList nameFilters(FileType type);
    // The patterns for the options: their extensions when given, else their file type's.
    static QStringList nameFilters(const OpenOptions& options);
    // Reads a picked file on a worker thread; throws FilePickError when missing, unreadable or too large.
    static QCoro::Task<QByteArray> readPickedFile(QString path, qint64 maxBytes);

    static FileDialogs& instance();
    // Replaces the process-wide dialogs (tests); nullptr goes back to the desktop dialogs on next use.
    static void setInstance(std::shared_ptr<FileDialogs> dialogs);
};

// The product's dialogs: a window-modal QFileDialog, opened without a nested event loop.
class QtFileDialogs final : public FileDialogs {
public:
    QCoro::Task<QList<PickedFile>> pickFiles(QWidget* parent, OpenOptions options) override;
    QCoro::Task<std::optional<QString>> saveFile(QWidget* parent, SaveOptions options) override;
};
