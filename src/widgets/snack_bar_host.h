#pragma once

#include <QString>
#include <QWidget>

class ClockTimer;
class QLabel;

// The strip along the bottom of a page where short messages appear. A page that wants its feedback there
// places one as a direct child; `of` finds the nearest one above a widget.
class SnackBarHost : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 durationMs = 4000;

    explicit SnackBarHost(QWidget* parent);

    // The host placed beside `context` or beside one of its ancestors, nearest first; null when none.
    static SnackBarHost* of(const QWidget* context);

    // Hides the message showing, if any, and shows `text` for `forMs` (the default duration unless told).
    void showSnackBar(const QString& text, qint64 forMs = durationMs);
    void hideCurrentSnackBar();
    bool isShowing() const;
    QString currentText() const;

Q_SIGNALS:
    // Each message as it is shown.
    void shown(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QLabel* m_label;
    ClockTimer* m_timer;
};
