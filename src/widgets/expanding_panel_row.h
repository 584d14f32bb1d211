#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QAbstractButton;
class PanelRowHeader;
class ClockTimer;

// A settings row with a panel under it: an icon, the title and a chevron that turns a quarter turn while the
// panel is open; the panel fades in and out. The row opens and closes only when its owner says so; a tap on
// the header is reported.
class ExpandingPanelRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int animationMs = 180;

    // `content` goes into the panel, which takes it over.
    ExpandingPanelRow(const QString& iconPath, const QString& title, QWidget* content,
                      QWidget* parent = nullptr);
    ~ExpandingPanelRow() override;

    // Opens or closes the panel, turning the chevron and fading the panel over animationMs.
    void setOpen(bool open);
    bool isOpen() const { return m_open; }

    // A second line under the title in `color`; an empty text removes it.
    void setSubtitle(const QString& text, const QColor& color);
    QString subtitle() const;
    QAbstractButton* header() const;
    QWidget* panel() const { return m_panel; }
    // 0 closed to 1 open (a quarter turn); follows the animation.
    double chevronTurn() const { return m_turn; }

Q_SIGNALS:
    void headerTapped();

private:
    void stepTurn();

    PanelRowHeader* m_header;
    QWidget* m_panel;
    bool m_open = false;
    // The chevron's turn runs on the Clock, so a manual clock steps it.
    ClockTimer* m_turnTimer = nullptr;
    double m_turn = 0;
    double m_turnFrom = 0;
    double m_turnTo = 0;
    qint64 m_turnStartMs = 0;
};
