#include "l10n/media_message_texts.h"

#include "l10n/app_localizations.h"

namespace {
QString pick(const char16_t* chinese, const char16_t* english) {
    return QString::fromUtf16(AppLocalizations::current().isChinese() ? chinese : english);
}
} // namespace

QString MediaMessageTexts::videoTitle() {
    return pick(u"视频", u"Video");
}

QString MediaMessageTexts::audioIdle() {
    return pick(u"[音频]", u"[Audio]");
}

QString MediaMessageTexts::fileUnnamed() {
    return pick(u"[文件]", u"[File]");
}

QString MediaMessageTexts::fileQueued() {
    return pick(u"排队中...", u"Queued...");
}

QString MediaMessageTexts::fileLoading() {
    return pick(u"加载中...", u"Loading...");
}

QString MediaMessageTexts::fileLoadFailed() {
    return pick(u"加载失败，点击重试", u"Load failed, tap to retry");
}
