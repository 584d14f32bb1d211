#pragma once

#include <utility>

// Options every libmpv instance of ours is created with: no user configuration, scripts, web-video helper or
// key bindings, and network access only through the listed protocols (so a crafted address cannot reach
// files through another protocol or run a subprocess).
inline constexpr std::pair<const char*, const char*> kMpvSafeOptions[] = {
    {"config", "no"},
    {"load-scripts", "no"},
    {"ytdl", "no"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"terminal", "no"},
    {"osc", "no"},
    {"demuxer-lavf-o", "protocol_whitelist=[file,http,https,tcp,tls]"},
};
