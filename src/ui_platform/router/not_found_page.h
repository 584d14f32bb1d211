#pragma once

#include <QString>
#include <QWidget>

class Router;

// What the router shows for an address no route takes: the address and a way back to the start.
class NotFoundPage : public QWidget {
    Q_OBJECT
public:
    NotFoundPage(Router* router, const QString& location, QWidget* parent = nullptr);

    const QString& location() const { return m_location; }

private:
    QString m_location;
};
