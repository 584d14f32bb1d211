#pragma once

#include "platform/exif_reader.h"

#include <QWidget>

// A picture's EXIF values over the viewer: one icon and value per known key, wrapped onto lines aligned to
// the right. Draws nothing for an absent or empty map, or when no key qualifies.
class ExifInfoOverlay : public QWidget {
    Q_OBJECT
public:
    struct Item {
        QString key;
        QString iconPath;
        QString text; // the formatted value
    };

    explicit ExifInfoOverlay(std::optional<ExifMap> exif, QWidget* parent = nullptr);

    // The items shown, in their fixed order.
    static QList<Item> items(const std::optional<ExifMap>& exif);
    // The value as shown: for "A (B, C)" the B of a preferred key (ExposureTime, FNumber, FocalLength,
    // ApertureValue, DateTime), else the A; anything not ending in a parenthesis unchanged.
    static QString formatExifValue(const QString& label, const QString& value);

    QList<Item> shownItems() const { return m_items; }
    // The height the items take at `width`, the 16 px below them included; 0 without items.
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Placed {
        int item;
        QRect rect;
    };
    QList<Placed> place(int width) const;

    QList<Item> m_items;
};
