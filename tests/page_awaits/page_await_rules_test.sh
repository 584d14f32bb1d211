#!/usr/bin/env bash
# Each case copies screens/ and widgets/, plants one file, and expects scripts/check-page-awaits to fail naming
# the planted file and its line, or to pass when every await of the planted file goes through a PageWait.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fresh_copy() {
    rm -rf "$work/src"
    mkdir -p "$work/src"
    cp -a "$root/src/screens" "$root/src/widgets" "$work/src/"
}

plant() { printf '%s\n' "$2" >"$work/src/$1"; }

# fails <name> <file> <content> <message part>
fails() {
    local out
    fresh_copy
    plant "$2" "$3"
    if out=$("$root/scripts/check-page-awaits" "$work/src" 2>&1) || ! grep -qF -- "$4" <<<"$out"; then
        echo "FAIL $1: expected check-page-awaits to fail with: $4"
        echo "$out" | tail -5
        failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}

# passes <name> <file> <content>
passes() {
    local out
    fresh_copy
    plant "$2" "$3"
    if ! out=$("$root/scripts/check-page-awaits" "$work/src" 2>&1); then
        echo "FAIL $1: expected check-page-awaits to pass"
        echo "$out" | tail -5
        failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}

passes "the tree as it is" screens/planted.cpp '// nothing awaited here'
fails "a plain task" screens/planted.cpp $'QCoro::Task<> saving = save();\nco_await std::move(saving);' \
    "screens/planted.cpp:2: \"saving\" is not a PageWait"
fails "a task awaited unnamed" widgets/planted.cpp 'co_await load();' \
    "widgets/planted.cpp:1: await a named PageWait"
fails "a task declared over two lines" screens/planted.cpp $'QCoro::Task<> saving =\n    whilePageLives(this, save());\nco_await std::move(saving);' \
    "screens/planted.cpp:3: \"saving\" is not a PageWait"
fails "a name reused for a plain task" screens/planted.cpp $'PageWait<> saving = whilePageLives(this, save());\nco_await std::move(saving);\nQCoro::Task<> saving = save();\nco_await std::move(saving);' \
    "screens/planted.cpp:4: \"saving\" is not a PageWait"
fails "a guarded name of another file" widgets/planted.cpp $'co_await std::move(fetching);' \
    "widgets/planted.cpp:1: \"fetching\" is not a PageWait"
passes "a guarded task" screens/planted.cpp $'PageWait<ApiResponse<Json>> fetching = whilePageLives(this, load());\nconst auto r = co_await std::move(fetching);'
passes "a PageWait parameter" widgets/planted.cpp $'QCoro::Task<> run(PageWait<std::optional<int>> waiting) {\n    co_await std::move(waiting);\n}'
passes "awaits in comments and strings" screens/planted.cpp $'// co_await load();\nconst auto s = QStringLiteral("co_await x");\n/* co_await load(); */'

if [ $failures -gt 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
