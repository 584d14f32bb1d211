#include "l10n/markdown_texts.h"

#include "l10n/app_localizations.h"

namespace {
QString pick(const char16_t* chinese, const char16_t* english) {
    return QString::fromUtf16(AppLocalizations::current().isChinese() ? chinese : english);
}
} // namespace

QString MarkdownTexts::copyCode() {
    return pick(u"复制代码", u"Copy code");
}

QString MarkdownTexts::codeCopied() {
    return pick(u"代码已复制到剪贴板", u"Code copied to clipboard");
}
