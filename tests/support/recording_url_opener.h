/*
 * Keeps each URL in a list instead of opening it and answers m_result; a URL answered with false
 * is recorded all the same.
 */
#pragma once

#include "platform/url_opener.h"

#include <QList>
#include <QUrl>

// Records what would have been opened.
class RecordingUrlOpener final : public UrlOpener {
public:
    QList<QUrl> opened() const { return m_opened; }
    void setResult(bool result) { m_result = result; }

protected:
    bool openExternally(const QUrl& url) override {
        m_opened.append(url);
        return m_result;
    }

private:
    QList<QUrl> m_opened;
    bool m_result = true;
};
