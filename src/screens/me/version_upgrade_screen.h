#pragma once

#include <QWidget>

class QPushButton;

// The version page: on the desktop it only says that the client does not check for updates.
class VersionUpgradeScreen : public QWidget {
    Q_OBJECT
public:
    explicit VersionUpgradeScreen(QWidget* parent = nullptr);

    // Decided by the locale name of the active texts, not by the Chinese test the other texts use.
    static QString pcModeHint();

    QPushButton* checkButton() const { return m_check; }

private:
    QPushButton* m_check = nullptr;
};
