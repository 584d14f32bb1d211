#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class AppBackHandler;

// The frame around every routed page: on the desktop our own title bar above the page, elsewhere the
// page alone.
class WindowFrame : public QWidget {
    Q_OBJECT
public:
    WindowFrame(AppBackHandler* child, const QString& title, QWidget* parent = nullptr);

    AppBackHandler* child() const { return m_child; }
    const QString& title() const { return m_title; }

private:
    bool isDesktop() const;

    AppBackHandler* m_child;
    QString m_title;
    mutable std::optional<bool> m_isDesktop;
};
