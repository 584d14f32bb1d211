/*
 * Puts shared text or files on the clipboard and holds the one sheet the process uses. Callers get
 * that sheet from the instance call, which builds the clipboard version when none is installed.
 * Both share calls answer copied = false when there is no clipboard, and otherwise fill it and
 * answer true.
 */
#include "platform/share_sheet.h"

#include "utils/log.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QMimeData>
#include <QUrl>

namespace {

const QString kShareSheetTag = QStringLiteral("[ShareSheet]");
// A picture larger than this goes onto the clipboard by its address only.
constexpr qint64 kShareSheetPictureBytes = 4 * 1024 * 1024;

// A function-local static is built on the first call, so the slot does not depend on the order in
// which globals are initialised.
std::shared_ptr<ShareSheet>& shareSheetInstalled() {
    static std::shared_ptr<ShareSheet> sheet;
    return sheet;
}

QClipboard* shareClipboard() {
    // The clipboard needs a GUI application object; with a plain QCoreApplication or none, the
    // cast gives nullptr.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                        : nullptr;
}

} // namespace

ShareSheet& ShareSheet::instance() {
    if (!shareSheetInstalled()) {
        shareSheetInstalled() = std::make_shared<ClipboardShareSheet>();
    }
    return *shareSheetInstalled();
}

void ShareSheet::setInstance(std::shared_ptr<ShareSheet> sheet) {
    // A reference taken earlier from instance() stays valid only while someone else still owns the
    // old sheet.
    shareSheetInstalled() = std::move(sheet);
}

ShareSheet::Result ClipboardShareSheet::shareText(const QString& text, const std::optional<QString>&, QRect) {
    QClipboard* clipboard = shareClipboard();
    if (!clipboard) {
        logDebug(kShareSheetTag, QStringLiteral("no clipboard to share through"));
        return {};
    }
    clipboard->setText(text);
    return {true};
}

ShareSheet::Result ClipboardShareSheet::shareFiles(const QStringList& paths, const QString& text, QRect) {
    QClipboard* clipboard = shareClipboard();
    if (!clipboard) {
        logDebug(kShareSheetTag, QStringLiteral("no clipboard to share through"));
        return {};
    }
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls.append(QUrl::fromLocalFile(path));
    }
    data->setUrls(urls);
    // The text wins over the addresses for a plain paste.
    data->setText(text);
    // The limit is for the file on disk, not the decoded pixels: exactly 4194304 bytes still
    // qualifies. A picture that cannot be decoded leaves the addresses and text in place.
    if (paths.size() == 1) {
        QImageReader reader(paths.front());
        if (reader.canRead() && QFileInfo(paths.front()).size() <= kShareSheetPictureBytes) {
            const QImage picture = reader.read();
            if (!picture.isNull()) {
                data->setImageData(picture);
            }
        }
    }
    // The clipboard takes ownership of the data, hence release().
    clipboard->setMimeData(data.release());
    return {true};
}
