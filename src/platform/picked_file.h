#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// A file the user picked or pasted: its name, its local path, its size in bytes and, when it was read,
// its contents.
struct PickedFile {
    QString name;
    QString path;
    qint64 size = 0;
    std::optional<QByteArray> bytes;

    bool operator==(const PickedFile&) const = default;
};
