#pragma once

#include "models/avatar_media_model.h"

#include <QImage>
#include <QWidget>

class ProgressRing;

// One square picture: the thumbnail first, the full picture once after the thumbnail fails (when the
// picture has one), then the error box. Only http(s) addresses are ever loaded.
class SquareMediaImage : public QWidget {
    Q_OBJECT
public:
    enum class Fit { contain, cover };
    enum class Phase { loading, shown, failed };

    static constexpr int boxHeight = 160;

    SquareMediaImage(AvatarMediaModel media, Fit fit, QWidget* parent = nullptr);

    // A different path starts over with the thumbnail.
    void setMedia(AvatarMediaModel media);

    // Rounds the picture's corners.
    void setCornerRadius(qreal radius) { m_cornerRadius = radius; }

    Phase phase() const { return m_phase; }
    bool showsFull() const { return m_full; }
    // The address being loaded or shown.
    QString currentUrl() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void phaseChanged(SquareMediaImage::Phase phase);
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void load();
    void setPhase(Phase phase);

    AvatarMediaModel m_media;
    Fit m_fit;
    bool m_full = false;
    Phase m_phase = Phase::loading;
    QImage m_image;
    quint64 m_generation = 0;
    ProgressRing* m_ring = nullptr;
    qreal m_cornerRadius = 0;
};
