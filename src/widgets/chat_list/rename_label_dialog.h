#pragma once

#include "widgets/window_overlay.h"

#include <QCoro/QCoroTask>

#include <optional>

class QLineEdit;
class QPushButton;

// Asks for a label's new name: a field holding the current name (at most 32 characters), Cancel and
// Confirm. Confirm closes only with a name that is not blank, and gives it trimmed.
class RenameLabelDialog : public WindowOverlay {
    Q_OBJECT
public:
    static constexpr int maxLength = 32;

    static QCoro::Task<std::optional<QString>> ask(QWidget* context, QString name);

    static RenameLabelDialog* showingOver(const QWidget* window) {
        return WindowOverlay::showingOver<RenameLabelDialog>(window);
    }

    QLineEdit* field() const { return m_field; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }

protected:
    QRect cardGeometry() const override;
    void placeCard() override;
    // The field takes the focus the overlay is given when shown.
    void focusInEvent(QFocusEvent* event) override;

private:
    RenameLabelDialog(QWidget* window, const QString& name);

    QWidget* m_card;
    QLineEdit* m_field;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
    QString m_result;
};
