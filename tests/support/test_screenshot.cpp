/*
 * Resolves an opt-in screenshot folder from the environment and writes images there as PNG files.
 * The folder lookup gates both save functions: an empty result means nothing is written, and the
 * pixmap form converts its picture and hands it to the image form.
 */
#include "support/test_screenshot.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QtGlobal>

QString testScreenshotFolder() {
    if (qEnvironmentVariable("PELORA_TEST_SCREENSHOTS") != QLatin1String("1")) {
        return {};
    }
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty()) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) {
            return {};
        }
        cache = QDir(home).filePath(QStringLiteral(".cache"));
    }
    return QDir(cache).filePath(QStringLiteral("screenshots"));
}

QString saveTestScreenshot(const QImage& image, const QString& name) {
    const QString folder = testScreenshotFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        return {};
    }
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!image.save(path)) {
        // A failed write only warns and returns an empty path, so the calling test goes on.
        qWarning("[Test] could not save screenshot %s", qPrintable(path));
        return {};
    }
    return path;
}

QString saveTestScreenshot(const QPixmap& pixmap, const QString& name) {
    return saveTestScreenshot(pixmap.toImage(), name);
}
