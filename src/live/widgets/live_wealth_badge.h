#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

// A wealth level's badge beside a name: a capsule in the level's colour with its icon and "Lv.<n>"
// (and the level's name when asked). Level 0 takes no space; a level the registry does not know is grey
// with the number only, and takes its colour, icon and name when the registry loads.
class LiveWealthBadge : public QWidget {
    Q_OBJECT
public:
    LiveWealthBadge(qint64 level, qreal size, bool showName, QWidget* parent = nullptr);

    void setLevel(qint64 level);
    qint64 level() const { return m_level; }
    QString text() const { return m_text; }
    QColor colour() const { return m_colour; }
    std::optional<QString> iconUrl() const { return m_iconUrl; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void loadIcon(const QString& url);
    QFont textFont() const;

    qint64 m_level = 0;
    qreal m_size = 0;
    bool m_showName = false;
    QString m_text;
    QColor m_colour;
    std::optional<QString> m_iconUrl;
    QImage m_icon;
};
