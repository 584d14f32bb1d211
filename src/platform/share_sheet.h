#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Handing a text or files to other applications. This desktop has no system share facility: the process's
// sheet puts them on the clipboard, and the caller tells the user so.
class ShareSheet {
public:
    virtual ~ShareSheet() = default;

    struct Result {
        // The content went onto the clipboard rather than to a share target.
        bool copied = false;
    };

    // `anchor` is where the request came from on screen; an empty one when unknown.
    virtual Result shareText(const QString& text, const std::optional<QString>& subject, QRect anchor) = 0;
    virtual Result shareFiles(const QStringList& paths, const QString& text, QRect anchor) = 0;

    static ShareSheet& instance();
    // Tests install a recorder; nullptr restores the clipboard sheet.
    static void setInstance(std::shared_ptr<ShareSheet> sheet);
};

// The clipboard stands in for a share target: the text, and for files their addresses and, for one
// picture, the picture itself.
class ClipboardShareSheet : public ShareSheet {
public:
    Result shareText(const QString& text, const std::optional<QString>& subject, QRect anchor) override;
    Result shareFiles(const QStringList& paths, const QString& text, QRect anchor) override;
};
