/*
 * Returns one of two literals, Chinese or English, as AppLocalizations::pick chooses at each call.
 */
#include "l10n/markdown_texts.h"

#include "l10n/app_localizations.h"

QString MarkdownTexts::copyCode() {
    return AppLocalizations::pick(u"复制代码", u"Copy code");
}

QString MarkdownTexts::codeCopied() {
    return AppLocalizations::pick(u"代码已复制到剪贴板", u"Code copied to clipboard");
}
