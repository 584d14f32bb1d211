#!/usr/bin/env bash
# Each case copies screens/ and widgets/, plants one file, and expects scripts/check-layout to fail naming the
# planted file, its line and the rule, or to pass when the planted file keeps to the rules.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
checker=check-layout
# shellcheck source=../support/planted_rules.sh
source "$root/tests/support/planted_rules.sh"

fails "bare spacing" screens/planted.cpp 'row->setSpacing(6);' \
    "screens/planted.cpp:1: bare number 6 in setSpacing()"
fails "bare margin beside steps" widgets/planted.cpp 'row->setContentsMargins(tokens.spacingLarge, 10, 0, 0);' \
    "widgets/planted.cpp:1: bare number 10 in setContentsMargins()"
fails "bare number on a wrapped line" widgets/planted.cpp $'row->setContentsMargins(tokens.spacingLarge, 0,\n    tokens.spacingLarge, 3);' \
    "widgets/planted.cpp:2: bare number 3 in setContentsMargins()"
fails "bare number in a sum" screens/planted.cpp 'row->setContentsMargins(padding.left() + 10, 0, 0, 0);' \
    "screens/planted.cpp:1: bare number 10"
fails "grid spacing" screens/planted.cpp 'grid->setHorizontalSpacing(20);' \
    "screens/planted.cpp:1: bare number 20 in setHorizontalSpacing()"
fails "colour from numbers" widgets/planted.cpp 'painter.setPen(QColor(0, 0, 0, 60));' \
    "widgets/planted.cpp:1: colour literal;"
fails "colour from hex numbers in a variable" widgets/planted.cpp 'QColor fill(0xE5, 0x39, 0x35);' \
    "widgets/planted.cpp:1: colour literal;"
fails "colour from a name string" screens/planted.cpp 'const QColor c = QColor("#ff0000");' \
    "screens/planted.cpp:1: colour literal;"
fails "colour from fractions" screens/planted.cpp 'painter.fillRect(r, QColor::fromRgbF(0, 0, 0, 0.5));' \
    "screens/planted.cpp:1: colour literal;"
fails "hex colour in a style sheet" widgets/planted.cpp 'w->setStyleSheet(QStringLiteral("color: #c8c8cc;"));' \
    "widgets/planted.cpp:1: colour literal in a string"
fails "rgba colour in a style sheet" widgets/planted.cpp 'w->setStyleSheet(QStringLiteral("background: rgba(0,0,0,160);"));' \
    "widgets/planted.cpp:1: colour literal in a string"
fails "colour on the line after a constant" screens/planted.cpp $'constexpr int kGap = 6;\nQColor c(1, 2, 3);' \
    "screens/planted.cpp:2: colour literal;"

passes "steps, zeros and named constants" screens/planted.cpp $'constexpr int kGap = 6;\nrow->setContentsMargins(tokens.spacingLarge, kGap, 0, 0);\nrow->setSpacing(0);'
passes "named colour constants" widgets/planted.cpp $'constexpr QColor kLamp(0x4c, 0xaf, 0x50);\nconst QString kToast = QStringLiteral("rgba(32, 33, 36, 235)");'
passes "a constant over two lines" widgets/planted.cpp $'const char* kOutlined = "QPushButton { color: rgba(255,255,255,178);"\n                        " border: 1px solid #ffffff; }";'
passes "object names and links are no colours" screens/planted.cpp $'w->setStyleSheet(QStringLiteral("QWidget#face { border: none; }"));\nconst auto u = QStringLiteral("https://example.org/#bad");'
passes "commented-out values" screens/planted.cpp $'// row->setSpacing(6); QColor(1, 2, 3)\nrow->setSpacing(tokens.spacingSmall); // 6 would be too loose'

finish
