#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

class LiveWealthRegistry;
class QPainter;

// What one badge shows and how it is painted: the widget below paints through it, and painters that draw
// many badges without a widget each (the chat list) do too.
struct LiveWealthBadgeLook {
    qint64 level = 0;
    qreal size = 0;
    QString text;
    QColor colour;
    // The fill behind the text: `colour`, darkened just enough that the white text stays legible at the
    // capsule's lighter end.
    QColor fill;
    // Only an address of a configured provider: the badge loads it by itself.
    std::optional<QString> iconUrl;

    static LiveWealthBadgeLook of(const LiveWealthRegistry& levels, qint64 level, qreal size, bool showName);
    static QFont textFont(const QFont& base, qreal size);
    // The capsule's width with `base` as the text's font family; 0 below level 1. The icon takes room only
    // once its picture is there (`withIcon`): a missing picture leaves no empty slot.
    qreal width(const QFont& base, bool withIcon) const;
    // The capsule at `topLeft`, `width` wide and `size` high, with `icon` when one is loaded.
    void paint(QPainter& p, QPointF topLeft, qreal width, const QFont& base, const QImage& icon) const;
};

// A wealth level's badge beside a name: a capsule in the level's colour with its icon and "Lv.<n>"
// (and the level's name when asked). Level 0 takes no space; a level the registry does not know is grey
// with the number only, and takes its colour, icon and name when the registry loads.
class LiveWealthBadge : public QWidget {
    Q_OBJECT
public:
    // `levels` outlives the badge.
    LiveWealthBadge(LiveWealthRegistry& levels, qint64 level, qreal size, bool showName,
                    QWidget* parent = nullptr);

    void setLevel(qint64 level);
    qint64 level() const { return m_level; }
    QString text() const { return m_look.text; }
    QColor colour() const { return m_look.colour; }
    std::optional<QString> iconUrl() const { return m_look.iconUrl; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void loadIcon(const QString& url);

    LiveWealthRegistry& m_levels;
    qint64 m_level = 0;
    qreal m_size = 0;
    bool m_showName = false;
    LiveWealthBadgeLook m_look;
    QImage m_icon;
};
