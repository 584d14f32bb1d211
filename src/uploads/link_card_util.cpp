/*
 * Classifies a message text as one web link and builds the starting card for it, working on the
 * string alone with no network access.
 */
#include "uploads/link_card_util.h"

#include <QUrl>

namespace {

bool hasWhitespace(const QString& text) {
    for (const QChar c : text) {
        if (c.isSpace()) {
            return true;
        }
    }
    return false;
}

} // namespace

bool LinkCardUtil::isSingleHttpUrl(const QString& text) {
    // Trimming comes first, so an address pasted with a trailing newline passes, while "see"
    // followed by an address fails on the inner space.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || hasWhitespace(trimmed)) {
        return false;
    }
    const QUrl url(trimmed);
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

LinkCardPayload LinkCardUtil::pendingLinkCard(const QString& url) {
    LinkCardPayload card;
    card.linkUrl = url.trimmed();
    const QUrl parsed(card.linkUrl);
    if (parsed.isValid()) {
        card.sourceHost = parsed.host();
    }
    card.status = LinkCardStatus::pending;
    return card;
}
