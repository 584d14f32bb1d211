#pragma once

#include <cstddef>
#include <source_location>
#include <string_view>

// The area a log line belongs to; each is a logging category "pelora.<area>", so a user can turn one area's
// debug output on or off (QT_LOGGING_RULES="pelora.hub.debug=true", "pelora.*.debug=false").
enum class LogArea : unsigned char {
    net,   // REST client, session and tokens, request sealing, server configuration, connectivity
    hub,   // the real-time hub connection and what follows its events
    db,    // the message database, local stores, settings and secret files
    ui,    // screens, widgets, routes, flows, the window
    media, // pictures, sounds, video, uploads, the media cache
    rtc,   // calls and the real-time media engine
};

struct LogAreaFolder {
    std::string_view folder; // below src/
    LogArea area;
};

// Which folder logs under which area: the longest folder that holds a file decides, as in layers.txt. Every
// folder holding a file that logs must be here (log.h refuses to build otherwise); a file whose lines belong
// to another area than its folder's names that area where it logs.
inline constexpr LogAreaFolder kLogAreaFolders[] = {
    {"utils/", LogArea::net},
    {"utils/html/", LogArea::ui},
    {"utils/tex/", LogArea::ui},
    {"platform/", LogArea::media},
    {"platform/code_highlight_module/", LogArea::ui},
    {"platform/net_module/", LogArea::net},
    {"platform/rtc/", LogArea::rtc},
    {"platform/signalr/", LogArea::hub},
    {"configs/", LogArea::net},
    {"settings/", LogArea::db},
    {"l10n/", LogArea::ui},
    {"models/", LogArea::db},
    {"session/", LogArea::net},
    {"uploads/", LogArea::media},
    {"signal/", LogArea::hub},
    {"call/", LogArea::rtc},
    {"local/", LogArea::db},
    {"services/", LogArea::media},
    {"local_data/", LogArea::db},
    {"repositories/", LogArea::db},
    {"state/", LogArea::hub},
    {"flows/", LogArea::ui},
    {"groups/", LogArea::ui},
    {"live/", LogArea::net},
    {"conversation/", LogArea::ui},
    {"theme/", LogArea::ui},
    {"ui_platform/", LogArea::ui},
    {"paths/", LogArea::ui},
    {"widgets/", LogArea::ui},
    {"widgets/media/", LogArea::media},
    {"widgets/message_bubble/media/", LogArea::media},
    {"screens/", LogArea::ui},
    {"screens/call/", LogArea::rtc},
    {"screens/calls/", LogArea::rtc},
    {"screens/group_voice/", LogArea::rtc},
    {"routes/", LogArea::ui},
    {"app/", LogArea::ui},
};

// The area of the source file at `path` (as the compiler names it): the part after the last "src/" folder
// is looked up in the table. -1 for a file below src/ in no folder of the table. Files outside src/ (tests,
// tools) and the build's generated ones (moc) write no line of the client's own and log under ui.
constexpr int logAreaIndexOf(std::string_view path) {
    std::size_t start = path.rfind("/src/");
    if (start != std::string_view::npos) {
        start += 5;
    } else if (path.starts_with("src/")) {
        start = 4;
    } else {
        return static_cast<int>(LogArea::ui);
    }
    const std::string_view below = path.substr(start);
    if (below.find("_autogen/") != std::string_view::npos) {
        return static_cast<int>(LogArea::ui);
    }
    int area = -1;
    std::size_t longest = 0;
    for (const LogAreaFolder& entry : kLogAreaFolders) {
        if (below.starts_with(entry.folder) && entry.folder.size() > longest) {
            longest = entry.folder.size();
            area = static_cast<int>(entry.area);
        }
    }
    return area;
}

// The area a logging call is written in: by default the area of the folder of the calling file, found while
// compiling (so batches of sources compiled together keep each file's own area), or an area named.
struct CallerLogArea {
    LogArea area;

    constexpr CallerLogArea(LogArea named) : area(named) {}

    consteval CallerLogArea(std::source_location caller = std::source_location::current()) : area(LogArea::ui) {
        const int index = logAreaIndexOf(caller.file_name());
        if (index < 0) {
            throw "this file's folder has no log area: add it to kLogAreaFolders in utils/log_area.h";
        }
        area = static_cast<LogArea>(index);
    }
};
