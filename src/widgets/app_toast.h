#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class ClockTimer;
class QLabel;
class QWidget;

// A short text shown over the window for a short time, for code that has no page of its own (the sign-out
// notice, feedback where no snack-bar host exists): in the centre, or near the foot of the window. One at a
// time: a new text replaces the one showing. Without a window the text is only announced through `shown`.
class AppToast : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 durationMs = 2500;
    // Space between a bottom toast and the foot of the window.
    static constexpr int bottomMargin = 48;

    enum class Position { center, bottom };

    static AppToast& instance();

    // Long enough to read `text` (a notice the user must understand, such as why they were signed out),
    // never shorter than the usual toast.
    static qint64 readingTimeMs(const QString& text);

    // `window` (or the active window when null) is where the text appears, for `holdMs`.
    void show(const QString& text, QWidget* window = nullptr, Position position = Position::center,
              qint64 holdMs = durationMs);
    bool isShowing() const;
    QString currentText() const;

Q_SIGNALS:
    void shown(const QString& text);

private:
    AppToast();
    void hide();

    QPointer<QLabel> m_label;
    QPointer<ClockTimer> m_timer;
};
