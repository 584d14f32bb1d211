/*
 * Stands in for the share sheet: each call is stored with its arguments and answered with the
 * m_copied flag, without showing anything.
 */
#include "support/recording_share_sheet.h"

ShareSheet::Result RecordingShareSheet::shareText(const QString& text, const std::optional<QString>& subject,
                                                  QRect anchor) {
    m_shared.append({text, subject, {}, anchor});
    return {m_copied};
}

ShareSheet::Result RecordingShareSheet::shareFiles(const QStringList& paths, const QString& text,
                                                   QRect anchor) {
    // Files have no subject, hence std::nullopt; shareText leaves the path list empty instead.
    m_shared.append({text, std::nullopt, paths, anchor});
    return {m_copied};
}

ScopedRecordingShareSheet::ScopedRecordingShareSheet()
    : m_sheet(std::make_shared<RecordingShareSheet>()) {
    ShareSheet::setInstance(m_sheet);
}

ScopedRecordingShareSheet::~ScopedRecordingShareSheet() {
    // Clears the installed instance, whichever it is, so these scopes do not nest.
    ShareSheet::setInstance(nullptr);
}
