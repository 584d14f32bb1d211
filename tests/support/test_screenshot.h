#pragma once

#include <QString>

class QImage;
class QPixmap;

// Saves a picture a test took for a person to look at, only when PELORA_TEST_SCREENSHOTS=1: as
// "screenshots/<name>.png" in the test's own cache folder (XDG_CACHE_HOME, else HOME/.cache), so tests never
// write outside their profile and a normal run writes nothing. Returns the file written, empty when none.
QString saveTestScreenshot(const QImage& image, const QString& name);
QString saveTestScreenshot(const QPixmap& pixmap, const QString& name);

// Where saveTestScreenshot writes; empty when screenshots are off.
QString testScreenshotFolder();
