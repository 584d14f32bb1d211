// Showing and hiding with a transition: what counts as shown while it runs, where it ends, and turning round.
#include "main/test_registry.h"
#include "widgets/animated_visibility.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A panel with a fixed 80 px of content inside a window, hidden at first.
struct Host {
    QWidget window;
    QWidget* panel;

    Host() {
        auto* column = new QVBoxLayout(&window);
        panel = new QWidget(&window);
        auto* inner = new QVBoxLayout(panel);
        inner->setContentsMargins(0, 0, 0, 0);
        auto* content = new QLabel(QStringLiteral("content"), panel);
        content->setFixedHeight(80);
        inner->addWidget(content);
        column->addWidget(panel);
        column->addStretch();
        panel->hide();
        window.resize(200, 300);
        window.show();
    }

    qreal opacity() const {
        const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(panel->graphicsEffect());
        return effect && effect->isEnabled() ? effect->opacity() : 1.0;
    }
};

} // namespace

class AnimatedVisibilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fadeShowsAtOnceAndHidesAtTheEnd();
    void sizeGrowsToTheContentAndShrinksAway();
    void aTransitionTurnsRound();
};

void AnimatedVisibilityTest::fadeShowsAtOnceAndHidesAtTheEnd() {
    Host host;
    setVisibleFaded(host.panel, true, 120);
    QVERIFY(host.panel->isVisible());
    QVERIFY(host.opacity() < 1.0);
    QVERIFY(QTest::qWaitFor([&] { return host.opacity() == 1.0; }, 5000));
    // Fully opaque: the effect is off, so the panel is drawn directly.
    QVERIFY(!host.panel->graphicsEffect()->isEnabled());

    setVisibleFaded(host.panel, false, 120);
    QVERIFY(host.panel->isVisible()); // still fading
    QVERIFY(QTest::qWaitFor([&] { return host.panel->isHidden(); }, 5000));

    // Asking again for what already holds changes nothing and starts nothing.
    setVisibleFaded(host.panel, false, 120);
    QVERIFY(host.panel->isHidden());
}

void AnimatedVisibilityTest::sizeGrowsToTheContentAndShrinksAway() {
    Host host;
    setVisibleSized(host.panel, true, 200);
    QVERIFY(host.panel->isVisible());
    QVERIFY(host.panel->maximumHeight() < 80);
    QVERIFY(QTest::qWaitFor([&] { return host.panel->maximumHeight() == QWIDGETSIZE_MAX; }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return host.panel->height() == 80; }, 5000)); // once the layout has run

    setVisibleSized(host.panel, false, 200);
    QVERIFY(host.panel->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return host.panel->isHidden(); }, 5000));
    // Hidden for real and free to size itself when shown next.
    QCOMPARE(host.panel->maximumHeight(), QWIDGETSIZE_MAX);
}

void AnimatedVisibilityTest::aTransitionTurnsRound() {
    Host host;
    setVisibleSized(host.panel, true, 200);
    QVERIFY(QTest::qWaitFor([&] { return host.panel->maximumHeight() == QWIDGETSIZE_MAX; }, 5000));
    setVisibleSized(host.panel, false, 200);
    setVisibleSized(host.panel, true, 200); // before the shrink ended
    QVERIFY(QTest::qWaitFor([&] { return host.panel->maximumHeight() == QWIDGETSIZE_MAX; }, 5000));
    QVERIFY(host.panel->isVisible()); // the abandoned shrink was stopped, so it never hides it

    setVisibleFaded(host.panel, false, 120);
    setVisibleFaded(host.panel, true, 120);
    QVERIFY(QTest::qWaitFor([&] { return host.opacity() == 1.0; }, 5000));
    QVERIFY(host.panel->isVisible());
}

PELORA_TEST_MAIN(AnimatedVisibilityTest)
#include "animated_visibility_test.moc"
