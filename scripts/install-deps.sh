#!/usr/bin/env bash
# Installs everything the build, the tests and scripts/run need on Debian 12.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build ccache pkg-config git
    # the linker (several times faster than the default one on these debug binaries)
    lld
    # Qt 6 and coroutines
    qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-svg-dev qt6-httpserver-dev
    qt6-qpa-plugins libgl-dev libxkbcommon-dev qcoro-qt6-dev
    # crypto, JSON, database, credentials, playback
    libssl-dev zlib1g-dev nlohmann-json3-dev libsqlite3-dev sqlite3 libsqlitecpp-dev qtkeychain-qt6-dev libmpv-dev
    # the system font configuration, read ahead of the first frame
    libfontconfig-dev
    # post and legal-page HTML (allow-listed parse), WebP pictures
    libgumbo-dev qt6-image-formats-plugins
    # message Markdown, formulas (KaTeX fonts) and code highlighting (a module loaded on first use)
    libcmark-gfm-dev libcmark-gfm-extensions-dev fonts-katex libsource-highlight-dev
    # benchmarks
    libbenchmark-dev libxcb1-dev
    # EXIF of message pictures (a module loaded on first use) and the writer of its test fixtures
    libexiv2-dev libimage-exiftool-perl
    # headless runs and screenshots
    xvfb xauth x11-utils imagemagick fonts-noto-cjk dbus libsecret-1-0 gnome-keyring
    # colour emoji in the composer's emoji panel
    fonts-noto-color-emoji
    # independent wire-format checks in tests
    nodejs
    # real-time audio and video (the media engine module: capture, VP8, Opus, RTP, mixing)
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    # video messages: the system player (Qt Multimedia on GStreamer) and the test clips' generator
    qt6-multimedia-dev libqt6opengl6-dev gstreamer1.0-libav ffmpeg
    # QR codes: drawing them (loaded on first use) and reading them from pictures and the camera (a module)
    libqrencode-dev libzxing-dev
    # SVGA gift animations: the protobuf lite runtime and its compiler (a module loaded on first use)
    libprotobuf-dev protobuf-compiler
    # opt-in fuzz targets (PELORA_BUILD_FUZZ): clang with libFuzzer
    clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=120 update
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=120 install -y --no-install-recommends "${missing[@]}"
