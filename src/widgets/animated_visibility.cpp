/*
 * Shows and hides widgets with a transition, one function fading the opacity and the other growing
 * the height. Each keeps a single named animation as a child of the widget, so a later call finds
 * the one in progress and can let it run, or turn it round from where it stands. The widget stays
 * shown until a hiding transition ends; only then is it really hidden. At rest the opacity effect
 * is disabled and the height cap lifted, so neither affects normal drawing or layout.
 */
#include "widgets/animated_visibility.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QWidget>

void setVisibleFaded(QWidget* widget, bool visible, int durationMs) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        effect->setEnabled(false); // fully opaque: drawn directly, not through an off-screen copy
        widget->setGraphicsEffect(effect);
    }
    // A fade interrupted at opacity 0.4 continues from 0.4 rather than jumping. The disabled
    // effect may hold an old opacity, so it counts as 1.0.
    const qreal from = widget->isHidden() ? 0.0 : (effect->isEnabled() ? effect->opacity() : 1.0);
    const qreal to = visible ? 1.0 : 0.0;
    const QString name = QStringLiteral("fadeTransition");
    auto* fade = widget->findChild<QPropertyAnimation*>(name, Qt::FindDirectChildrenOnly);
    if (!fade) {
        fade = new QPropertyAnimation(effect, "opacity", widget);
        fade->setObjectName(name);
    }
    if (fade->state() == QAbstractAnimation::Running && fade->endValue().toReal() == to) {
        return;
    }
    fade->stop();
    // The old handler captured the previous target; left connected, it would hide a widget whose
    // fade had been reversed to showing.
    QObject::disconnect(fade, &QPropertyAnimation::finished, widget, nullptr);
    if (from == to) {
        widget->setVisible(visible);
        effect->setEnabled(false);
        return;
    }
    // Opacity is set before the effect is enabled and the widget shown, so a fade-in does not
    // begin with a fully opaque frame.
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
    // The transition runs over a share of the widget's size hint, not over fixed heights, so content that
    // changes meanwhile (rows arriving while it opens) is followed rather than cut off.
    const QString name = QStringLiteral("sizeTransition");
    auto* size = widget->findChild<QVariantAnimation*>(name, Qt::FindDirectChildrenOnly);
    if (!size) {
        size = new QVariantAnimation(widget);
        size->setObjectName(name);
        // Connected once, at creation; the disconnect below removes only the finished handlers.
        // With a hint of 200, a share of 0.25 caps the height at 50.
        QObject::connect(size, &QVariantAnimation::valueChanged, widget, [widget](const QVariant& share) {
            widget->setMaximumHeight(qRound(share.toReal() * widget->sizeHint().height()));
        });
    }
    const qreal to = visible ? 1.0 : 0.0;
    if (size->state() == QAbstractAnimation::Running && size->endValue().toReal() == to) {
        return;
    }
    // Has to be read before stop(), after which the state is no longer Running and a half-open
    // widget would count as fully open.
    const qreal from = widget->isHidden() ? 0.0
                       : size->state() == QAbstractAnimation::Running ? size->currentValue().toReal()
                                                                       : 1.0;
    size->stop();
    QObject::disconnect(size, &QVariantAnimation::finished, widget, nullptr);
    if (from == to) {
        widget->setMaximumHeight(QWIDGETSIZE_MAX);
        widget->setVisible(visible);
        return;
    }
    // The cap goes on before show(), so an opening widget does not appear at full height first.
    widget->setMaximumHeight(qRound(from * widget->sizeHint().height()));
    widget->show();
    size->setDuration(durationMs);
    size->setStartValue(from);
    size->setEndValue(to);
    QObject::connect(size, &QVariantAnimation::finished, widget, [widget, visible] {
        // Free to follow its content again once open.
        widget->setMaximumHeight(QWIDGETSIZE_MAX);
        widget->setVisible(visible);
    });
    size->start();
}
