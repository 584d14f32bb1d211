#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <optional>

class QObject;

// A picture a live view fetches by itself: only an address of a configured provider may load.
namespace LivePictureLoad {

bool mayLoad(const QString& url);

// The cached picture of `url` at once; else none, and one load whose picture (null when it cannot be had)
// reaches `loaded` on the UI thread while `owner` lives. Nothing loads for an address that may not.
std::optional<QImage> request(QObject* owner, const QString& url, const QString& logTag,
                              std::function<void(const QImage&)> loaded);

} // namespace LivePictureLoad
