#!/usr/bin/env bash
# Each case copies screens/ and widgets/, plants one file, and expects scripts/check-page-awaits to fail naming
# the planted file and its line, or to pass when every await of the planted file goes through a PageWait.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
checker=check-page-awaits
# shellcheck source=../support/planted_rules.sh
source "$root/tests/support/planted_rules.sh"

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

finish
