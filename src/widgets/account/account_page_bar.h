#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// The top bar of the account section's pages: a back arrow and the title, on the page's own background.
class AccountPageBar : public QWidget {
    Q_OBJECT
public:
    // `onBack` runs on the arrow; without one the bar has no arrow.
    AccountPageBar(const QString& title, std::function<void()> onBack, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QPushButton* backButton() const { return m_back; }

private:
    QLabel* m_title = nullptr;
    QPushButton* m_back = nullptr;
};

// Pops the top page when the router has one to return to; otherwise does nothing.
void popAccountPage();
