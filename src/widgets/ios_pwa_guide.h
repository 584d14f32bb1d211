#pragma once

#include <QWidget>

class QFrame;

// Shows its child and, above it, a card that tells web users on iOS devices how to add the page to their
// home screen. A desktop application is never such a page, so here the card stays hidden; it is built after
// the first frame, with the display check.
class IosPwaGuide : public QWidget {
    Q_OBJECT
public:
    explicit IosPwaGuide(QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    bool isShowingGuide() const { return m_show; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void checkDisplay();
    QFrame* buildCard();
    void setShow(bool show);
    void placeCard();

    QWidget* m_child;
    QFrame* m_card = nullptr;
    bool m_show = false;
    bool m_checkQueued = false;
};
