#include "widgets/animated_visibility.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QWidget>

namespace {

// The widget's one transition of `kind`, made on first use.
QPropertyAnimation* transitionOf(QWidget* widget, const char* kind, QObject* target, const char* property) {
    const QString name = QString::fromLatin1(kind);
    auto* animation = widget->findChild<QPropertyAnimation*>(name, Qt::FindDirectChildrenOnly);
    if (!animation) {
        animation = new QPropertyAnimation(target, property, widget);
        animation->setObjectName(name);
    }
    return animation;
}

bool heading(const QPropertyAnimation* animation, const QVariant& to) {
    return animation->state() == QAbstractAnimation::Running && animation->endValue() == to;
}

// Stops a running transition so the caller can start one from where it stands.
void halt(QPropertyAnimation* animation, QWidget* widget) {
    animation->stop();
    animation->disconnect(widget);
}

} // namespace

void setVisibleFaded(QWidget* widget, bool visible, int durationMs) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        effect->setEnabled(false); // fully opaque: drawn directly, not through an off-screen copy
        widget->setGraphicsEffect(effect);
    }
    const qreal from = widget->isHidden() ? 0.0 : (effect->isEnabled() ? effect->opacity() : 1.0);
    const qreal to = visible ? 1.0 : 0.0;
    QPropertyAnimation* fade = transitionOf(widget, "fadeTransition", effect, "opacity");
    if (heading(fade, to)) {
        return;
    }
    halt(fade, widget);
    if (from == to) {
        widget->setVisible(visible);
        effect->setEnabled(false);
        return;
    }
    effect->setOpacity(from);
    effect->setEnabled(true);
    widget->show();
    fade->setDuration(durationMs);
    fade->setStartValue(from);
    fade->setEndValue(to);
    QObject::connect(fade, &QPropertyAnimation::finished, widget, [widget, effect, visible] {
        effect->setEnabled(false);
        widget->setVisible(visible);
    });
    fade->start();
}

void setVisibleSized(QWidget* widget, bool visible, int durationMs) {
    const int from = widget->isHidden() ? 0 : widget->height();
    const int to = visible ? widget->sizeHint().height() : 0;
    QPropertyAnimation* size = transitionOf(widget, "sizeTransition", widget, "maximumHeight");
    if (heading(size, to)) {
        return;
    }
    halt(size, widget);
    if (from == to) {
        widget->setMaximumHeight(QWIDGETSIZE_MAX);
        widget->setVisible(visible);
        return;
    }
    widget->setMaximumHeight(from);
    widget->show();
    size->setDuration(durationMs);
    size->setStartValue(from);
    size->setEndValue(to);
    QObject::connect(size, &QPropertyAnimation::finished, widget, [widget, visible] {
        // Free to follow its content again once open.
        widget->setMaximumHeight(QWIDGETSIZE_MAX);
        widget->setVisible(visible);
    });
    size->start();
}
