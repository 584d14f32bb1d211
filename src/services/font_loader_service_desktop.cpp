/*
 * Finds font files in the font folders and registers a chosen one with Qt. A font is known by its
 * file's base name: listing returns these names, and loading scans again to find the file for one.
 * Both scans and the reading of the file run on a worker thread, while the folder list, the table
 * of loaded names and the registration are handled outside it.
 */
#include "services/font_loader_service_desktop.h"

#include "utils/log.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <map>

namespace {

// When set, this replaces the standard folders altogether; a set but empty list means no folders,
// and std::nullopt brings the standard ones back.
std::optional<QStringList>& foldersForTests() {
    static std::optional<QStringList> folders;
    return folders;
}

// Chosen name to the family Qt reported for its file. Only fonts that were registered successfully
// are entered.
QHash<QString, QString>& loadedFamilies() {
    static QHash<QString, QString> loaded;
    return loaded;
}

// Name -> path of the first file with that name, in folder order.
std::map<QString, QString> scanFonts(const QStringList& folders) {
    std::map<QString, QString> found;
    for (const QString& folder : folders) {
        QDirIterator it(folder,
                        {QStringLiteral("*.ttf"), QStringLiteral("*.otf"), QStringLiteral("*.TTF"),
                         QStringLiteral("*.OTF")},
                        QDir::Files | QDir::Readable,
                        QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            // emplace() keeps the path found first, so earlier folders win. Only the last suffix
            // is cut: "A.B.ttf" is listed as "A.B".
            found.emplace(info.completeBaseName(), info.filePath());
        }
    }
    return found;
}

} // namespace

QStringList FontLoaderPlatform::fontFolders() {
    if (foldersForTests()) {
        return *foldersForTests();
    }
    QStringList folders{QStringLiteral("/usr/share/fonts"), QStringLiteral("/usr/local/share/fonts")};
    folders += QStandardPaths::standardLocations(QStandardPaths::FontsLocation);
    folders.append(QDir::homePath() + QStringLiteral("/.fonts"));
    // The standard locations can repeat folders named above. The first mention stays, which
    // preserves the order that decides between files of the same name.
    folders.removeDuplicates();
    return folders;
}

void FontLoaderPlatform::setFontFoldersForTests(std::optional<QStringList> folders) {
    foldersForTests() = std::move(folders);
}

QCoro::Task<QStringList> FontLoaderPlatform::getSystemFontList() {
    const QStringList folders = fontFolders();
    QFuture<QStringList> listing = QtConcurrent::run([folders] {
        QStringList names;
        // The map is ordered by key, so the names come out sorted and without duplicates.
        for (const auto& entry : scanFonts(folders)) {
            names.append(entry.first);
        }
        return names;
    });
    co_return co_await std::move(listing);
}

QCoro::Task<std::optional<QString>> FontLoaderPlatform::loadSystemFont(QString name) {
    if (const auto it = loadedFamilies().constFind(name); it != loadedFamilies().constEnd()) {
        co_return name;
    }
    const QStringList folders = fontFolders();
    // An empty result stands for a name that was not found and for a file that could not be
    // opened; the caller treats both as no font.
    QFuture<QByteArray> reading = QtConcurrent::run([folders, name] {
        const auto found = scanFonts(folders);
        const auto it = found.find(name);
        if (it == found.end()) {
            return QByteArray();
        }
        QFile file(it->second);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    });
    const QByteArray bytes = co_await std::move(reading);
    if (bytes.isEmpty()) {
        co_return std::nullopt;
    }
    // Checked again because another call for the same name may have finished during the wait;
    // without this the file would be registered twice.
    if (loadedFamilies().contains(name)) {
        co_return name;
    }
    const int id = QFontDatabase::addApplicationFontFromData(bytes);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        logDebug(QStringLiteral("[FontLoader]"), QStringLiteral("font file did not load"), LogArea::ui);
        co_return std::nullopt;
    }
    // The file's own family name may differ from its file name; the chosen name must reach it.
    if (families.first() != name) {
        // For example, "Foo-Regular.ttf" holding the family "Foo" is chosen as "Foo-Regular", and
        // this makes that name lead to "Foo".
        QFont::insertSubstitution(name, families.first());
    }
    // Recorded only on success, so a name that failed is tried afresh at the next call.
    loadedFamilies().insert(name, families.first());
    co_return name;
}
