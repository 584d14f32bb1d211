#pragma once

#include "live/live_economy_models.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class ClockTimer;
class QFontMetrics;
class PaintedPictureLoads;

// One cell of the gift grid: the gift and the line under its name (the price, or "×12" in the backpack).
struct LiveGiftCell {
    LiveGift gift;
    QString subLine;
};

// The gift panel's grid: painted cells (no widget per cell), at most 96 wide and 104 high, 6 apart, 10 of
// side padding, scrolling vertically. The view only shows the cells and reports taps; the panel owns the
// selection.
class LiveGiftGridView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int maxCellWidth = 96;
    static constexpr int cellHeight = 104;
    static constexpr int cellGap = 6;
    static constexpr int sidePadding = 10;
    static constexpr int pictureSize = 48;
    static constexpr double selectedScale = 1.12;
    static constexpr int selectMs = 150;

    explicit LiveGiftGridView(QWidget* parent = nullptr);
    ~LiveGiftGridView() override;

    // The scroll position stays (within the new content); a press made on the old cells taps nothing.
    void setCells(QList<LiveGiftCell> cells);
    // The selected cell grows to 1.12 and takes its border and tint over 150 ms on the app Clock; the one
    // left shrinks back the same way.
    void setSelectedId(std::optional<qint64> giftId);
    const QList<LiveGiftCell>& cells() const { return m_cells; }
    std::optional<qint64> selectedId() const { return m_selectedId; }
    int columnCount() const;
    // In viewport coordinates (the view has no frame).
    QRect cellRect(int index) const;
    // 0 .. 1: how far the cell of `giftId` is selected now.
    double selectionOf(qint64 giftId) const;
    // The cell indexes the last paint drew.
    const QList<int>& paintedCells() const { return m_painted; }

Q_SIGNALS:
    void cellTapped(qint64 giftId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Geometry {
        int columns = 1;
        int cellWidth = 0;
        int left = 0; // of the first column
    };
    Geometry geometry() const;
    void relayout();
    int cellAt(const QPoint& point) const;
    void stepAnimation();
    struct Fonts;
    void paintCell(QPainter& p, int index, double selection, const Fonts& fonts);
    const std::optional<QString>& iconOf(int index);
    const QString& shownNameOf(int index, int width, const QFontMetrics& metrics);

    QList<LiveGiftCell> m_cells;
    // Addresses resolved on first paint: liveMediaUrl reads the upload configuration.
    QList<std::optional<std::optional<QString>>> m_icons;
    // Names cut and elided to m_shownNamesWidth, made on first paint.
    QList<std::optional<QString>> m_shownNames;
    int m_shownNamesWidth = -1;
    std::optional<qint64> m_selectedId;
    // The selected cell grows from m_inFrom since m_inStartMs, the one left shrinks from m_outFrom since
    // m_outStartMs, each at 1 / selectMs per ms of the app Clock.
    double m_inFrom = 0;
    qint64 m_inStartMs = 0;
    std::optional<qint64> m_leavingId;
    double m_outFrom = 0;
    qint64 m_outStartMs = 0;
    ClockTimer* m_frameTimer = nullptr;
    std::unique_ptr<PaintedPictureLoads> m_pictures;
    QList<int> m_painted;
    int m_pressedCell = -1;
    QPoint m_pressAt;
};
