#pragma once

#include "ui_platform/file_dialogs.h"

#include <optional>

// Answers every pick with what the test set: files, a cancellation (no files) or an error.
class FakeFileDialogs final : public FileDialogs {
public:
    void answer(QList<PickedFile> files) {
        m_files = std::move(files);
        m_error.reset();
    }
    void fail(const QString& error) { m_error = error; }

    // What the next save dialogs answer: a path, or none for a cancelled dialog.
    void answerSave(std::optional<QString> path) { m_savePath = std::move(path); }
    int saveCount() const { return m_saves; }
    const FileDialogs::SaveOptions& lastSaveOptions() const { return m_lastSaveOptions; }

    int pickCount() const { return m_picks; }
    const FileDialogs::OpenOptions& lastOptions() const { return m_lastOptions; }

    QCoro::Task<QList<PickedFile>> pickFiles(QWidget* parent, OpenOptions options) override;
    QCoro::Task<std::optional<QString>> saveFile(QWidget* parent, SaveOptions options) override;

private:
    QList<PickedFile> m_files;
    std::optional<QString> m_error;
    int m_picks = 0;
    OpenOptions m_lastOptions;
    std::optional<QString> m_savePath;
    int m_saves = 0;
    SaveOptions m_lastSaveOptions;
};
