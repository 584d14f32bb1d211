#pragma once

#include <QWidget>

// The head of a sign-in page: the logo (optional), the title and an optional subtitle, centred, with
// 24 of space below.
class AuthPageHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int logoSize = 128;
    static constexpr int bottomSpace = 24;

    AuthPageHeader(const QString& title, const QString& subtitle, bool showLogo, QWidget* parent = nullptr);
};
