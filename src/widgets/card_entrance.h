#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>

class QPainter;
class QParallelAnimationGroup;
class QVariantAnimation;
class QWidget;

// A card entering over its overlay: faded in and scaled up from `startScale` with a back ease. Widgets cannot
// be scaled live, so a picture of the laid-out card stands in for it until the entrance ends.
class CardEntrance : public QObject {
    Q_OBJECT
public:
    CardEntrance(QWidget* overlay, int durationMs, qreal startScale);

    // The first call takes the card's picture, hides the card and starts; later calls do nothing.
    void begin(QWidget* card);
    bool isEntering() const { return !m_frame.isNull(); }
    // The picture, faded and scaled about the card's centre, while entering; nothing after.
    void paint(QPainter& painter) const;

    QParallelAnimationGroup* animation() const { return m_group; }
    QVariantAnimation* fade() const { return m_fade; }
    QVariantAnimation* scale() const { return m_scale; }

private:
    void end();

    QWidget* m_overlay;
    QPointer<QWidget> m_card;
    QParallelAnimationGroup* m_group;
    QVariantAnimation* m_fade;
    QVariantAnimation* m_scale;
    bool m_started = false;
    QPixmap m_frame;
};
