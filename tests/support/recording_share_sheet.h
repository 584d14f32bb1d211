#pragma once

#include "platform/share_sheet.h"

#include <QList>

#include <memory>

// Records what would have been shared, and answers as the clipboard sheet does unless told otherwise.
class RecordingShareSheet final : public ShareSheet {
public:
    struct Shared {
        QString text;
        std::optional<QString> subject;
        QStringList paths;
        QRect anchor;
    };

    QList<Shared> shared() const { return m_shared; }
    void setCopied(bool copied) { m_copied = copied; }

    Result shareText(const QString& text, const std::optional<QString>& subject, QRect anchor) override;
    Result shareFiles(const QStringList& paths, const QString& text, QRect anchor) override;

private:
    QList<Shared> m_shared;
    bool m_copied = true;
};

// Installs a recorder as the process's share sheet for its lifetime.
class ScopedRecordingShareSheet {
public:
    ScopedRecordingShareSheet();
    ~ScopedRecordingShareSheet();
    ScopedRecordingShareSheet(const ScopedRecordingShareSheet&) = delete;
    ScopedRecordingShareSheet& operator=(const ScopedRecordingShareSheet&) = delete;

    RecordingShareSheet& operator*() const { return *m_sheet; }
    RecordingShareSheet* operator->() const { return m_sheet.get(); }

private:
    std::shared_ptr<RecordingShareSheet> m_sheet;
};
