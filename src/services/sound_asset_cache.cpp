#include "services/sound_asset_cache.h"

#include "utils/app_resources.h"
#include "utils/log.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace {

struct CopyResult {
    QString path;
    QString error;
};

constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QString kSoundAssetCacheTag = QStringLiteral("[Sound]");

QByteArray readAsset(const QString& assetName) {
    QFile asset(QStringLiteral(":/") + assetName);
    if (!asset.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("no such asset: " + assetName.toStdString());
    }
    return asset.readAll();
}

// True when `path` is a plain file (not a link) holding exactly `bytes`.
bool holdsExactly(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() != bytes.size()) {
        return false;
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
}

} // namespace

QString SoundAssetCache::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/sounds");
}

SoundAssetCache::SoundAssetCache(QString directory)
    : m_directory(std::move(directory)) {}

QString SoundAssetCache::fileNameFor(const QString& assetName) {
    QString name = assetName;
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        const bool kept = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                          u == u'.' || u == u'_' || u == u'-';
        if (!kept) {
            c = u'_';
        }
    }
    return QStringLiteral("brindle_") + name;
}

QString SoundAssetCache::normalizeWindowsPath(const QString& path) {
    const QString trimmed = path.trimmed();
    static const QString unc = QStringLiteral("\\\\?\\UNC\\");
    static const QString extended = QStringLiteral("\\\\?\\");
    QString plain;
    if (trimmed.startsWith(unc)) {
        plain = QStringLiteral("\\\\") + trimmed.mid(unc.size());
    } else if (trimmed.startsWith(extended)) {
        plain = trimmed.mid(extended.size());
    } else {
        return trimmed;
    }
    return plain.replace(u'/', u'\\');
}

QString SoundAssetCache::materialize(const QString& directory, const QString& assetName) {
    // Two players may ask for the same copy at once; one writer at a time keeps them from racing.
    static QMutex mutex;
    QMutexLocker lock(&mutex);

    const QByteArray bytes = readAsset(assetName);
    if (!QDir().mkpath(directory)) {
        throw std::runtime_error("cannot create " + directory.toStdString());
    }
    // The copies are the application's own sounds, no secret: a folder left open is logged, not refused.
    if (!QFile::setPermissions(directory,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        logDebug(kSoundAssetCacheTag, QStringLiteral("could not make the sound folder owner-only: ") + directory);
    }

    const QString path = QDir(directory).filePath(fileNameFor(assetName));
    if (holdsExactly(path, bytes)) {
        return path;
    }
    // Whatever is there is not our copy: remove it (a link itself, never what it points to) and create
    // the file anew, exclusively, so nothing else's file is ever written through.
    const QFileInfo existing(path);
    if ((existing.exists() || existing.isSymLink()) && !QFile::remove(path)) {
        throw std::runtime_error("cannot replace " + path.toStdString());
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw std::runtime_error("cannot create " + path.toStdString() + ": " +
                                 out.errorString().toStdString());
    }
    if (!out.setPermissions(kOwnerOnlyFile)) {
        logDebug(kSoundAssetCacheTag, QStringLiteral("could not make the sound copy owner-only: ") + out.errorString());
    }
    const bool written = out.write(bytes) == bytes.size() && out.flush();
    out.close();
    if (!written) {
        QFile::remove(path);
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    return path;
}

QCoro::Task<QString> SoundAssetCache::resolve(QString assetName) {
    const auto known = m_paths.constFind(assetName);
    if (known != m_paths.constEnd()) {
        co_return *known;
    }
    initAppResources();
    const QString directory = m_directory;
    // Exceptions do not cross QtConcurrent; the worker hands back a path or an error text.
    QFuture<CopyResult> work = QtConcurrent::run([directory, assetName]() -> CopyResult {
        try {
            return {materialize(directory, assetName), {}};
        } catch (const std::exception& e) {
            return {{}, QString::fromUtf8(e.what())};
        }
    });
    const CopyResult result = co_await std::move(work);
    if (!result.error.isEmpty()) {
        throw std::runtime_error(result.error.toStdString());
    }
    const QString path = normalizeWindowsPath(result.path);
    m_paths.insert(assetName, path);
    co_return path;
}
