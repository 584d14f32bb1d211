/*
 * Counts each dialog request and keeps its options before answering.
 */
#include "support/fake_file_dialogs.h"

QCoro::Task<QList<PickedFile>> FakeFileDialogs::pickFiles(QWidget* parent, OpenOptions options) {
    Q_UNUSED(parent);
    ++m_picks;
    m_lastOptions = options;
    // An error wins over any files set earlier and is repeated on each pick until answer() clears
    // it.
    if (m_error) {
        throw FilePickError(m_error->toStdString());
    }
    co_return m_files;
}

QCoro::Task<std::optional<QString>> FakeFileDialogs::saveFile(QWidget* parent, SaveOptions options) {
    Q_UNUSED(parent);
    ++m_saves;
    m_lastSaveOptions = options;
    co_return m_savePath;
}
