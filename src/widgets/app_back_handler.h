#pragma once

#include <QString>
#include <QWidget>

// Holds a routed page together with the key of the navigator it lives on ("shellNav" or "rootNav").
// Shows the page unchanged. Escape, the back key and the mouse's back button that no page took leave the
// topmost page, when there is one beneath it; pages that must intercept leaving take those themselves.
class AppBackHandler : public QWidget {
    Q_OBJECT
public:
    AppBackHandler(QWidget* child, const QString& navigatorKey, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    const QString& navigatorKey() const { return m_navigatorKey; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Pops the topmost page; false when there was none to return from.
    bool goBack();

    QWidget* m_child;
    QString m_navigatorKey;
};
