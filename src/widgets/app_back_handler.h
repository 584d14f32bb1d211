#pragma once

#include <QString>
#include <QWidget>

// Holds a routed page together with the key of the navigator it lives on ("shellNav" or "rootNav").
// Shows the page unchanged; pages that must intercept leaving do so themselves.
class AppBackHandler : public QWidget {
    Q_OBJECT
public:
    AppBackHandler(QWidget* child, const QString& navigatorKey, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    const QString& navigatorKey() const { return m_navigatorKey; }

private:
    QWidget* m_child;
    QString m_navigatorKey;
};
