#pragma once

class QObject;

// Where a dialog or prompt may be shown: a page or window of the ui side, handed on by code that knows no
// widgets. The ui side makes one from its widget and takes the widget back (DialogAnchorWidget).
class DialogAnchor {
public:
    // Any page or window converts; none (null) says there is nowhere to show anything.
    DialogAnchor(QObject* window = nullptr)
        : m_window(window) {}

    QObject* object() const { return m_window; }
    bool isNull() const { return m_window == nullptr; }

private:
    QObject* m_window;
};
