#pragma once

#include "widgets/live/live_input_sheet.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class ProgressRing;
class QLabel;
class QPushButton;

// Reports the room (`reportRoom`: titled "举报直播间") or the person `targetName` with a reason and a note.
// True when a report was submitted; false when the sheet was closed otherwise.
QCoro::Task<bool> showLiveReportSheet(QWidget* context, bool reportRoom, qint64 roomId, QString targetName,
                                      qint64 targetPlayerId);

namespace livereport {

// The reasons, in the order shown; the text is what is sent.
const QStringList& reasons();

// The optional note: a few lines held to the live fields' length rule (an edit that would pass the limit is
// refused whole, never cut to fit).
class NoteField : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr LiveTextLimits limits{200, 800};

    explicit NoteField(QWidget* parent = nullptr);

protected:
    void insertFromMimeData(const QMimeData* source) override;

private:
    void holdToLimits();

    QString m_accepted;
    bool m_reverting = false;
};

// The sheet's content; it closes its sheet with 1 once the report went through.
class ReportSheet : public QWidget {
    Q_OBJECT
public:
    ReportSheet(qint64 roomId, qint64 targetPlayerId, QString title, QWidget* parent = nullptr);

    // Sends the report; nothing without a reason or while a report is being sent.
    void submit();
    void selectReason(const QString& reason);

    const std::optional<QString>& selectedReason() const { return m_reason; }
    bool busy() const { return m_busy; }
    const std::optional<QString>& error() const { return m_error; }

    // The parts, for tests and screenshots.
    QLabel* titleLabel() const { return m_title; }
    QList<QPushButton*> chips() const { return m_chips; }
    QPushButton* chip(const QString& reason) const;
    NoteField* note() const { return m_note; }
    QLabel* counter() const { return m_counter; }
    QLabel* errorLabel() const { return m_errorLabel; }
    QPushButton* submitButton() const { return m_submit; }
    ProgressRing* spinner() const { return m_spinner; }

    // As tall as the wrapped chips need at the width the sheet gave: the sheet sizes itself by the hint.
    QSize sizeHint() const override;
    // The sheet would otherwise ask the height for the chips' one-line width.
    bool hasHeightForWidth() const override { return false; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build(const QString& title);
    void rebuild();
    bool shown() const;
    QCoro::Task<> send();

    qint64 m_roomId;
    qint64 m_targetPlayerId;
    std::optional<QString> m_reason;
    bool m_busy = false;
    std::optional<QString> m_error;

    QLabel* m_title = nullptr;
    QList<QPushButton*> m_chips;
    NoteField* m_note = nullptr;
    QLabel* m_counter = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_submit = nullptr;
    ProgressRing* m_spinner = nullptr;
};

} // namespace livereport
