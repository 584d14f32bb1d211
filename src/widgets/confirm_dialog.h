#pragma once

#include "widgets/window_overlay.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;

struct ConfirmDialogTexts {
    QString title;
    QString body;
    QString cancelLabel;
    QString confirmLabel;
    // The confirm button in the error colour: the action destroys or removes something.
    bool destructive = false;
};

// A modal question drawn over the whole window: a scrim, and a card with a title, one line of plain text and
// two buttons, cancel first. Cancel answers false, confirm true; a click on the scrim, Escape, or the window
// going away answers nothing. Callers act only on true.
class ConfirmDialog : public WindowOverlay {
    Q_OBJECT
public:
    // Shows the question over the window of `context` and waits for the answer.
    static QCoro::Task<std::optional<bool>> ask(QWidget* context, ConfirmDialogTexts texts);

    // The question showing over `window`, if any.
    static ConfirmDialog* showingOver(const QWidget* window) {
        return WindowOverlay::showingOver<ConfirmDialog>(window);
    }

    QLabel* titleLabel() const { return m_title; }
    QLabel* bodyLabel() const { return m_body; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }
    // The card itself; a click anywhere else answers nothing.
    QWidget* card() const { return m_card; }

protected:
    QRect cardGeometry() const override;
    void placeCard() override;

private:
    ConfirmDialog(QWidget* window, const ConfirmDialogTexts& texts);

    QWidget* m_card;
    QLabel* m_title;
    QLabel* m_body;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};
