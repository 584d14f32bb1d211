#pragma once

#include "models/message_model.h"

#include <QString>

// Whether a text is one single web address, and the pending card the send path starts with for it.
class LinkCardUtil {
public:
    // Trimmed: no whitespace inside, an http or https address with a host.
    [[nodiscard]] static bool isSingleHttpUrl(const QString& text);
    // A pending card for the trimmed address; the host when the address parses ("" without a host, none
    // when it does not parse), nothing else.
    static LinkCardPayload pendingLinkCard(const QString& url);
};
