#pragma once

#include <QWidget>

// The page the window shows until the root view with its routes takes over: the app's name, centred.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderPage(QWidget* parent = nullptr);
};
