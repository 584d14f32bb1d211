#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

// One tappable line of the account pages: a leading icon, a title with an optional second line, and a
// trailing chevron (or nothing). Disabled lines are drawn faded and ignore taps.
class AccountListRow : public QAbstractButton {
    Q_OBJECT
public:
    AccountListRow(const QString& iconPath, const QString& title, const QString& subtitle = {},
                   QWidget* parent = nullptr);

    QString title() const { return text(); }
    QString subtitle() const { return m_subtitle; }
    void setSubtitle(const QString& subtitle);
    void setChevronVisible(bool visible);
    // Icon and title in `color` (an action that removes something); invalid: the theme's text colour.
    void setAccentColor(const QColor& color);
    // Horizontal padding of the content (16 unless told).
    void setHorizontalPadding(int padding);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QString m_subtitle;
    bool m_chevron = true;
    QColor m_accent;
    int m_padding = 16;
};
