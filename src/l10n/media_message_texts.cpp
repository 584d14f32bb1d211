/*
 * Pairs a Chinese with an English literal for each text and leaves the choice to
 * AppLocalizations::pick.
 */
#include "l10n/media_message_texts.h"

#include "l10n/app_localizations.h"

QString MediaMessageTexts::videoTitle() {
    return AppLocalizations::pick(u"视频", u"Video");
}

QString MediaMessageTexts::audioIdle() {
    return AppLocalizations::pick(u"[音频]", u"[Audio]");
}

QString MediaMessageTexts::fileUnnamed() {
    return AppLocalizations::pick(u"[文件]", u"[File]");
}

QString MediaMessageTexts::fileQueued() {
    return AppLocalizations::pick(u"排队中...", u"Queued...");
}

QString MediaMessageTexts::fileLoading() {
    return AppLocalizations::pick(u"加载中...", u"Loading...");
}

// The wording promises a retry on tap, so whatever shows it has to react to one.
QString MediaMessageTexts::fileLoadFailed() {
    return AppLocalizations::pick(u"加载失败，点击重试", u"Load failed, tap to retry");
}
