#pragma once

#include "platform/file_dialogs.h"

#include <optional>

// Answers every pick with what the test set: files, a cancellation (no files) or an error.
class FakeFileDialogs final : public FileDialogs {
public:
    void answer(QList<PickedFile> files) {
        m_files = std::move(files);
        m_error.reset();
    }
    void fail(const QString& error) { m_error = error; }

    int pickCount() const { return m_picks; }
    const FileDialogs::OpenOptions& lastOptions() const { return m_lastOptions; }

    QCoro::Task<QList<PickedFile>> pickFiles(QWidget* parent, OpenOptions options) override;

private:
    QList<PickedFile> m_files;
    std::optional<QString> m_error;
    int m_picks = 0;
    OpenOptions m_lastOptions;
};
