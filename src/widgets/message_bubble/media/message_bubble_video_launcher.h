#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// Opens a video message's page, one at a time per bubble: the bubble's "opening" flag is set until the
// page closes, so two quick taps open one page.
class MessageBubbleVideoLauncher {
public:
    struct Flag {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };
    // Makes the page over `window` and returns it (it emits closed() when it goes); throws when it cannot.
    using PageMaker = std::function<QWidget*(QWidget* window, const QString& videoPath,
                                             std::optional<QByteArray> thumbnailBytes, double aspectRatio)>;

    // Nothing when the flag is set or the bubble is gone; else sets the flag and, on the next turn of the
    // event loop, pushes the page. A failed push clears the flag and is thrown on to the caller.
    static QCoro::Task<> openViewer(QPointer<QWidget> window, QString videoPath, double aspectRatio,
                                    std::optional<QByteArray> thumbnailBytes, std::function<bool()> stillShown,
                                    Flag opening, PageMaker makePage = {});
};
