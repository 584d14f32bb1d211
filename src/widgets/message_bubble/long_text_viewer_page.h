#pragma once

#include <QWidget>

#include <functional>

class LongTextView;
class QLabel;
class QToolButton;

// A message too long for its bubble, whole, on a page over the whole window: an app bar with the back
// button and a title over a `LongTextView`. The back button or Escape closes it and the conversation is
// there again as it was.
class LongTextViewerPage : public QWidget {
    Q_OBJECT
public:
    // Shows `text` over `context`'s window; null without a window.
    static LongTextViewerPage* open(QWidget* context, const QString& text, const QString& title);

    LongTextView* view() const { return m_view; }
    QToolButton* backButton() const { return m_back; }
    QString title() const;
    void dismiss();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit LongTextViewerPage(const QString& title);

    QToolButton* m_back;
    QLabel* m_title;
    LongTextView* m_view;
    std::function<void()> m_pop;
};
