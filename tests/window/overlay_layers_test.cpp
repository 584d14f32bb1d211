// Layers over the window: Escape closes only the innermost one and the focus goes back to where it was, and
// the full-window forms leave the window's title bar on screen, with a visible way out.

#include "main/test_registry.h"
#include "screens/chat/detail/chat_detail_pages.h"
#include "screens/chat/message_forward_screen.h"
#include "screens/red_packet/send_red_packet_screen.h"
#include "support/event_pump.h"
#include "support/fake_media_engines.h"
#include "support/test_screenshot.h"
#include "support/theme_probe.h"
#include "theme/app_theme.h"
#include "utils/async/spawn_detached.h"
#include "widgets/confirm_dialog.h"
#include "widgets/custom_title_bar.h"
#include "widgets/media/image_lightbox.h"
#include "widgets/media/video_viewer_page.h"
#include "widgets/message_bubble/long_text_viewer_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

// Stands in for the conversation beneath the layers: Escape leaves it, and its field holds the focus as the
// composer does.
class PageBeneath : public QWidget {
public:
    explicit PageBeneath(QWidget* parent)
        : QWidget(parent)
        , field(new QLineEdit(this)) {
        auto* column = new QVBoxLayout(this);
        column->addWidget(field);
        column->addStretch(1);
    }

    QLineEdit* field;
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            ++escapes;
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

// A window as the client draws it: its own title bar above the page.
struct Window {
    explicit Window(int width = 1000) {
        auto* column = new QVBoxLayout(&widget);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        bar = new CustomTitleBar(QStringLiteral("Pelora"), &widget);
        column->addWidget(bar);
        page = new PageBeneath(&widget);
        column->addWidget(page, 1);
        widget.resize(width, 760);
        widget.show();
        widget.activateWindow();
        page->field->setFocus();
        QCoreApplication::processEvents();
    }

    // Where a key typed now goes.
    void pressEscape() {
        QWidget* target = widget.focusWidget();
        QTest::keyClick(target ? target : &widget, Qt::Key_Escape);
        drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QRect barArea() const { return {bar->mapTo(&widget, QPoint(0, 0)), bar->size()}; }

    QWidget widget;
    CustomTitleBar* bar = nullptr;
    PageBeneath* page = nullptr;
};

QByteArray pngBytes() {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Runs a waiting page or question to its end; the rows look at the layer, not at its answer.
template <typename T> QCoro::Task<> awaitIgnoring(QCoro::Task<T> task) {
    QCoro::Task<T> running = std::move(task);
    co_await std::move(running);
}

template <typename T> void start(QWidget* context, QCoro::Task<T> task) {
    spawnDetached(context, awaitIgnoring(std::move(task)), QStringLiteral("[test]"));
}

// The layer a row opens over the window, found once it is on screen.
using Opener = std::function<QWidget*(Window&)>;

template <typename T> QWidget* waitFor(Window& w) {
    pumpUntil([&] { return w.widget.findChild<T*>() != nullptr; });
    return w.widget.findChild<T*>();
}

QWidget* openPageOverlay(Window& w, QWidget* page) {
    start(&w.widget, ChatDetailPages::open(w.page, page, {}));
    pumpUntil(
        [&] { return w.widget.findChild<QWidget*>(QStringLiteral("chatDetailPageOverlay")) != nullptr; });
    return w.widget.findChild<QWidget*>(QStringLiteral("chatDetailPageOverlay"));
}

QWidget* openRedPacketForm(Window& w, const QString& packetType) {
    SendRedPacketScreen::Inputs inputs;
    inputs.scene = QStringLiteral("group");
    inputs.packetType = packetType;
    inputs.groupId = 3;
    start(&w.widget, SendRedPacketScreen::open(w.page, inputs));
    return waitFor<SendRedPacketScreen>(w);
}

// The application's look in the light or the dark preset, as the root view applies it.
// The visible back arrow of a page, if it has one.
QAbstractButton* backOf(QWidget* page) {
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
        if ((button->objectName() == u"pageBack" || button->objectName() == u"backButton") &&
            button->isVisible()) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

Q_DECLARE_METATYPE(Opener)

class OverlayLayersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void escapeClosesOnlyTheOverlay_data();
    void escapeClosesOnlyTheOverlay();
    void innermostOverlayTakesEscapeFirst();
    void formKeepsTheTitleBarAndAWayOut_data();
    void formKeepsTheTitleBarAndAWayOut();
    void redPacketFormKeepsToItsWidth_data();
    void redPacketFormKeepsToItsWidth();
};

void OverlayLayersTest::escapeClosesOnlyTheOverlay_data() {
    QTest::addColumn<Opener>("open");
    QTest::newRow("picture viewer") << Opener([](Window& w) -> QWidget* {
        return ImageLightbox::open(&w.widget, QString(), pngBytes(), QString(), std::nullopt);
    });
    QTest::newRow("picture viewer opened from a bubble") << Opener([](Window& w) -> QWidget* {
        return ImageLightbox::open(&w.widget, QString(), pngBytes(), QStringLiteral("image_7"), std::nullopt);
    });
    QTest::newRow("video viewer") << Opener([](Window& w) -> QWidget* {
        return new VideoViewerPage(&w.widget, QStringLiteral("/nonexistent/clip.mp4"), std::nullopt,
                                   16.0 / 9);
    });
    QTest::newRow("red-packet form") << Opener(
        [](Window& w) { return openRedPacketForm(w, QStringLiteral("lucky")); });
    QTest::newRow("forward page") << Opener([](Window& w) {
        return openPageOverlay(w, new MessageForwardScreen(nullptr, std::nullopt, std::nullopt));
    });
    QTest::newRow("long text") << Opener([](Window& w) -> QWidget* {
        return LongTextViewerPage::open(w.page, QStringLiteral("a long message"), QStringLiteral("Text"));
    });
    QTest::newRow("question") << Opener([](Window& w) {
        start(&w.widget,
              ConfirmDialog::ask(w.page, {QStringLiteral("Leave"), QStringLiteral("Leave the group?"),
                                          QStringLiteral("Cancel"), QStringLiteral("Leave")}));
        return waitFor<ConfirmDialog>(w);
    });
}

// The page beneath never sees the Escape that closes a layer over it, and takes the next one.
void OverlayLayersTest::escapeClosesOnlyTheOverlay() {
    QFETCH(Opener, open);
    FakeVideoEngines engines;
    Window w;
    QPointer<QWidget> overlay = open(w);
    QVERIFY(overlay);
    drainEvents();
    QVERIFY(overlay->isVisible());

    w.pressEscape();
    QVERIFY(!overlay || !overlay->isVisible());
    QCOMPARE(w.page->escapes, 0);

    // The focus is back in the page, so the next Escape is the page's.
    QCOMPARE(w.widget.focusWidget(), w.page->field);
    w.pressEscape();
    QCOMPARE(w.page->escapes, 1);
}

void OverlayLayersTest::innermostOverlayTakesEscapeFirst() {
    Window w;
    QPointer<QWidget> form = openRedPacketForm(w, QStringLiteral("normal"));
    QVERIFY(form);
    QPointer<QWidget> viewer = ImageLightbox::open(&w.widget, QString(), pngBytes(), QString(), std::nullopt);
    QVERIFY(viewer);
    QPointer<QWidget> question;
    start(&w.widget, ConfirmDialog::ask(viewer, {QStringLiteral("Save"), QStringLiteral("Save the picture?"),
                                                 QStringLiteral("Cancel"), QStringLiteral("Save")}));
    question = waitFor<ConfirmDialog>(w);
    QVERIFY(question);

    const auto shown = [](const QPointer<QWidget>& layer) { return layer && layer->isVisible(); };
    w.pressEscape();
    QVERIFY(!shown(question));
    QVERIFY(shown(viewer));
    QVERIFY(shown(form));
    w.pressEscape();
    QVERIFY(!shown(viewer));
    QVERIFY(shown(form));
    w.pressEscape();
    QVERIFY(!shown(form));
    QCOMPARE(w.page->escapes, 0);
    w.pressEscape();
    QCOMPARE(w.page->escapes, 1);
}

void OverlayLayersTest::formKeepsTheTitleBarAndAWayOut_data() {
    QTest::addColumn<Opener>("open");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("dark");
    for (const bool dark : {false, true}) {
        const char* theme = dark ? "dark" : "light";
        for (const int width : {720, 1400}) {
            for (const char* kind : {"lucky", "normal", "exclusive", "direct"}) {
                QTest::addRow("red packet %s at %d, %s", kind, width, theme)
                    << Opener([kind](Window& w) { return openRedPacketForm(w, QString::fromLatin1(kind)); })
                    << width << dark;
            }
            QTest::addRow("forward page at %d, %s", width, theme) << Opener([](Window& w) {
                return openPageOverlay(w, new MessageForwardScreen(nullptr, std::nullopt, std::nullopt));
            }) << width << dark;
        }
    }
}

// The form covers the window below the title bar, also after the window is resized, and its back arrow
// leaves it with nothing.
void OverlayLayersTest::formKeepsTheTitleBarAndAWayOut() {
    QFETCH(Opener, open);
    QFETCH(int, width);
    QFETCH(bool, dark);
    applyPlainTheme(dark);
    Window w(width);
    QPointer<QWidget> form = open(w);
    QVERIFY(form);
    drainEvents();
    saveTestScreenshot(
        w.widget.grab(),
        QStringLiteral("form_%1_%2_%3").arg(form->objectName()).arg(width).arg(dark ? "dark" : "light"));

    for (const QSize size : {QSize(width, 760), QSize(width + 100, 900)}) {
        w.widget.resize(size);
        drainEvents();
        QVERIFY(w.bar->isVisible());
        const QRect formArea(form->mapTo(&w.widget, QPoint(0, 0)), form->size());
        QVERIFY2(!formArea.intersects(w.barArea()), "the form covers the title bar");
        for (const QPoint at : {QPoint(w.bar->width() - 10, 10), QPoint(10, 10)}) {
            QWidget* shown = w.widget.childAt(w.bar->mapTo(&w.widget, at));
            QVERIFY(shown == w.bar || w.bar->isAncestorOf(shown));
        }
        QCOMPARE(formArea.bottom(), w.widget.rect().bottom());
        QCOMPARE(formArea.width(), w.widget.width());
    }

    QAbstractButton* back = backOf(form);
    QVERIFY2(back, "no visible way back");
    QTest::mouseClick(back, Qt::LeftButton);
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!form || !form->isVisible());
    QCOMPARE(w.page->escapes, 0);
}

void OverlayLayersTest::redPacketFormKeepsToItsWidth_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("narrow window") << 480;
    QTest::newRow("720") << 720;
    QTest::newRow("1400") << 1400;
}

// The fields and the button stay in a column of at most 640, centred in the form.
void OverlayLayersTest::redPacketFormKeepsToItsWidth() {
    QFETCH(int, width);
    Window w(width);
    auto* form = qobject_cast<SendRedPacketScreen*>(openRedPacketForm(w, QStringLiteral("lucky")));
    QVERIFY(form);
    drainEvents();
    QWidget* column = form->formColumn();
    QVERIFY(column->width() <= SendRedPacketScreen::maxFormWidth);
    const QRect area(column->mapTo(form, QPoint(0, 0)), column->size());
    QVERIFY(qAbs(area.center().x() - form->rect().center().x()) <= 10);
    if (width - 60 > SendRedPacketScreen::maxFormWidth) {
        QCOMPARE(column->width(), SendRedPacketScreen::maxFormWidth);
    } else {
        // A window narrower than the column gives the column all its width.
        QVERIFY(column->width() >= width - 60);
    }
    QVERIFY(form->submitButton()->width() < column->width() + 1);
}

PELORA_TEST_MAIN(OverlayLayersTest)
#include "overlay_layers_test.moc"
