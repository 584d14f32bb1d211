#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

// The player plays files, not bundled assets: this keeps one copy of each sound asset in a folder of the
// user's own (the application's cache folder by default, never the shared temporary folder). A copy is
// written by exclusive creation and checked against the asset before it is reused; anything in its place
// that is not exactly the asset (other bytes, a link, a half-written file) is replaced.
class SoundAssetCache {
public:
    // "<cache folder>/sounds".
    static QString defaultDirectory();

    explicit SoundAssetCache(QString directory = defaultDirectory());

    const QString& directory() const { return m_directory; }

    // The local file that plays `assetName` ("assets/media/call.mp3"): from memory once known, otherwise
    // written or checked on a worker thread. Throws std::runtime_error when the asset does not exist or the
    // copy cannot be made.
    QCoro::Task<QString> resolve(QString assetName);

    // "brindle_" followed by the asset name with every character other than ASCII letters, digits, ".",
    // "_" and "-" replaced by "_".
    static QString fileNameFor(const QString& assetName);
    // Trims; turns the Windows extended-length forms ("\\?\UNC\server\share\..." and "\\?\C:\...") into
    // plain ones with backslashes; every other path is kept as it is.
    static QString normalizeWindowsPath(const QString& path);

    // The copy itself, blocking: returns the path or throws. Serialised across threads.
    static QString materialize(const QString& directory, const QString& assetName);

private:
    QString m_directory;
    QHash<QString, QString> m_paths;
};
