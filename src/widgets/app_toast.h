#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class ClockTimer;
class QLabel;
class QWidget;

// A short text shown in the centre of the window for a short time, for code that has no page of its own
// (the sign-out notice, feedback where no snack-bar host exists). One at a time: a new text replaces the
// one showing. Without a window the text is only announced through `shown`.
class AppToast : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 durationMs = 2500;

    static AppToast& instance();

    // `window` (or the active window when null) is where the text appears.
    void show(const QString& text, QWidget* window = nullptr);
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
