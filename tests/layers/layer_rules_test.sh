#!/usr/bin/env bash
# Each case copies src/, plants one file (or table line) that breaks a rule, and expects scripts/check-layers
# (or scripts/folder-graph) to fail naming the planted file and the rule. The copy's state before planting does
# not matter: only what the planting adds is looked for.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fresh_copy() {
    rm -rf "$work/src"
    cp -a "$root/src" "$work/src"
}

# expect <name> <tool> <message part> ; the planting has been done in $work/src
expect() {
    local name=$1 tool=$2 part=$3 out status
    out=$("$root/scripts/$tool" "$work/src" 2>&1)
    status=$?
    if [ $status -eq 0 ] || ! grep -qF -- "$part" <<<"$out"; then
        echo "FAIL $name: expected $tool to fail with: $part"
        echo "$out" | tail -5
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

plant() { mkdir -p "$(dirname "$work/src/$1")" && printf '%s\n' "$2" >"$work/src/$1"; }

fresh_copy
plant models/planted_upward.cpp '#include "repositories/chat_repository.h"'
expect "upward include" check-layers "models/planted_upward.cpp:1: upward include"

fresh_copy
plant models/planted_relative.cpp '#include "../repositories/chat_repository.h"'
expect "upward include by a relative name" check-layers "models/planted_relative.cpp:1: upward include"

fresh_copy
plant models/planted_angle.cpp '#include <repositories/chat_repository.h>'
expect "upward include in angle brackets" check-layers "models/planted_angle.cpp:1: upward include"

fresh_copy
plant services/planted_core.cpp '#include "widgets/svg_icon.h"'
expect "core includes ui" check-layers "services/planted_core.cpp:1: core includes ui"

fresh_copy
plant screens/planted_rest.cpp 'auto t = HttpUtil::get(QStringLiteral("/home/planted"), &HttpUtil::keepJson);'
expect "REST path outside repositories" check-layers "screens/planted_rest.cpp:1: a REST request outside repositories/"

fresh_copy
plant flows/planted_post.cpp '    co_await HttpUtil::post(QStringLiteral("/x"), {}, &HttpUtil::keepJson);'
expect "REST post in a flow" check-layers "flows/planted_post.cpp:1: a REST request outside repositories/"

fresh_copy
plant screens/planted_hub.cpp 'auto& hub = SignalRProvider::instance();'
expect "hub singleton in a screen" check-layers "screens/planted_hub.cpp:1: screens and widgets get the hub from AppContext"

fresh_copy
plant models/planted_widget.h 'class QWidget;'
expect "QWidget in a core header" check-layers "models/planted_widget.h:1: a core header names QWidget"

fresh_copy
plant platform/planted_module_user.cpp '#include "platform/video_module/qt_video_engine.h"'
expect "a shared module's header outside it" check-layers "platform/planted_module_user.cpp:1: includes platform/video_module/qt_video_engine.h"

fresh_copy
printf 'pair utils l10n for a reason that no longer holds\n' >>"$work/src/layers.txt"
expect "stale pair" check-layers "pair utils l10n is stale"

fresh_copy
printf 'layer planted core utils/log.h\n' >>"$work/src/layers.txt"
expect "a file in the table" check-layers '"utils/log.h" is not a folder'

fresh_copy
plant planted_folder/orphan.cpp 'int orphan;'
expect "a folder in no layer" check-layers "planted_folder/orphan.cpp: in no layer"

fresh_copy
plant utils/planted_cycle.h '#include "models/chat_room.h"'
expect "folder cycle" folder-graph "folder-graph: cycle:"

if [ $failures -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "all cases passed"
