#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QScrollArea;

// One tile of the composer's feature grid.
struct FeatureItem {
    QString label;
    QString iconPath;
    std::function<void()> action;
};

// A tile: an icon in a rounded box above a one-line label. A disabled tile is drawn at 40 % and ignores
// clicks.
class FeatureTile : public QWidget {
    Q_OBJECT
public:
    FeatureTile(FeatureItem item, QWidget* parent = nullptr);

    const QString& label() const { return m_item.label; }
    void setActive(bool active);
    bool isActive() const { return m_active; }
    double opacity() const { return m_active ? 1.0 : 0.4; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    FeatureItem m_item;
    bool m_active = true;
    bool m_pressed = false;
};

// The scrolling grid of tiles in cells at most 90 px wide and high, 12 px apart in a row and 8 px between
// rows.
class FeatureGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxCell = 90;
    static constexpr int columnGap = 12;
    static constexpr int rowGap = 8;

    explicit FeatureGrid(QWidget* parent = nullptr);

    void setItems(QList<FeatureItem> items);
    void setActive(bool active);
    const QList<FeatureTile*>& tiles() const { return m_tiles; }
    // 200 px for more than 8 tiles, else 120 px.
    int openHeight() const { return m_tiles.size() > 8 ? 200 : 120; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutTiles();

    QScrollArea* m_scroll;
    QWidget* m_content;
    QList<FeatureTile*> m_tiles;
    bool m_active = true;
};
