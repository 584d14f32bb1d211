#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

struct ColorScheme;

// One of our SVG symbols drawn in a colour role of the theme on screen: a theme change, fades included,
// redraws it in the new colours. The symbol is drawn again only when its colour or pixel ratio changed.
class ThemedIcon : public QWidget {
    Q_OBJECT
public:
    using Role = QColor ColorScheme::*;

    ThemedIcon(const QString& path, int size, Role role, QWidget* parent = nullptr);

    // The colour the symbol is drawn in now.
    QColor color() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_path;
    int m_size;
    Role m_role;
    QPixmap m_pixmap;
    QColor m_pixmapColor;
};
