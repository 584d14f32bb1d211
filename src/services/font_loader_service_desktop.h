#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// The installed font files of this machine: the system's font folders and the user's own.
class FontLoaderPlatform {
public:
    // Names (file names without ".ttf" / ".otf") of the installed font files, without duplicates, sorted.
    // Any failure gives an empty list. The folders are read on a worker.
    static QCoro::Task<QStringList> getSystemFontList();

    // Registers the font file of that name as a family of the same name, once per process; the name, or
    // none when no such file is known or it does not load.
    static QCoro::Task<std::optional<QString>> loadSystemFont(QString name);

    // The folders searched, each with its subfolders.
    static QStringList fontFolders();
    // Replaces the folders (tests); nullopt goes back to the real ones.
    static void setFontFoldersForTests(std::optional<QStringList> folders);
};
