#pragma once

#include "utils/text_cursor_edits.h"

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <functional>

class EmojiGrid;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The emoji picker: the recently used emoji above the fixed set, and a backspace button floating over the
// bottom-right corner. The host inserts picks with insertAtCursor and deletes with backspaceAtCursor.
class EmojiPanel : public QWidget {
    Q_OBJECT
public:
    // The fixed set in display order, 16 to a line.
    static const QStringList& allEmojis();
    // Relative luminance (0 black .. 1 white) of a colour, as the sRGB definition gives it.
    static double luminance(const QColor& color);

    EmojiPanel(std::function<void(const QString&)> onPick, std::function<void()> onBackspace,
               const QColor& backgroundColor, QWidget* parent = nullptr);

    bool isDark() const { return m_dark; }
    // Rounds the panel's background (the composer shows it as a rounded card).
    void setCornerRadius(int radius);
    // The recent emoji this panel shows; loaded once, when it is first shown.
    const QStringList& recent() const { return m_recent; }
    EmojiGrid* recentGrid() const { return m_recentGrid; }
    EmojiGrid* allGrid() const { return m_allGrid; }
    QLabel* recentTitle() const { return m_recentTitle; }
    QLabel* allTitle() const { return m_allTitle; }
    QPushButton* backspaceButton() const { return m_backspace; }

Q_SIGNALS:
    // The recent list arrived and is shown.
    void recentLoaded();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void pick(const QString& emoji);
    void loadRecent();
    void placeBackspace();

    std::function<void(const QString&)> m_onPick;
    std::function<void()> m_onBackspace;
    QColor m_background;
    bool m_dark;
    bool m_loadStarted = false;
    int m_radius = 0;
    QStringList m_recent;
    QScrollArea* m_scroll;
    QLabel* m_recentTitle;
    EmojiGrid* m_recentGrid;
    QLabel* m_allTitle;
    EmojiGrid* m_allGrid;
    QPushButton* m_backspace;
};

// A grid of emoji painted in cells at most 46 px wide and 44 px high; a click on a cell picks its emoji.
class EmojiGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxCellWidth = 46;
    static constexpr int cellHeight = 44;
    static constexpr int emojiPixelSize = 26;

    EmojiGrid(bool dark, std::function<void(const QString&)> onPick, QWidget* parent = nullptr);

    void setEmojis(const QStringList& emojis);
    const QStringList& emojis() const { return m_emojis; }
    QRect cellRect(int index) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int columnsFor(int width) const;
    int indexAt(const QPoint& pos) const;

    bool m_dark;
    std::function<void(const QString&)> m_onPick;
    QStringList m_emojis;
    int m_hovered = -1;
    int m_pressed = -1;
};
