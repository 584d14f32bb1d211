// The look every live room sheet shares, offscreen: the panel at most 640 wide and centred, a share of the
// window's height or as tall as its content, the dark panel or a given colour, a clear or dim scrim, and the
// ways out (scrim, Escape) that answer nothing.

#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "widgets/bottom_sheet.h"

#include <QApplication>
#include <QTest>

#include <memory>

namespace {

// The brightest page there is, so any dimming by the scrim shows as a loss of brightness.
const QColor kSsPage = QColor(0xFF, 0xFF, 0xFF);

// A white page of the given size.
struct SsWindow {
    QWidget window;

    // Sets the page colour itself, because colours() compares pixels and the system theme would
    // otherwise choose the background.
    explicit SsWindow(QSize size) {
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, kSsPage);
        window.setPalette(palette);
        window.resize(size);
        window.show();
    }
};

// Content that asks for a fixed height.
QWidget* ssContent(int height) {
    // An equal minimum and maximum pin the height. A test that changes it later has to move both.
    auto* content = new QWidget;
    content->setMinimumHeight(height);
    content->setMaximumHeight(height);
    return content;
}

// `top` at its alpha over `under`.
QColor ssOver(QColor top, QColor under) {
    // Mixes each channel by the alpha of `top`; adding 0.5 makes the cut to int round. Red 24 at
    // alpha 240/255 over 255 gives 22.6 + 15 = 37.6, so 38.
    const double a = top.alphaF();
    return QColor(int(top.red() * a + under.red() * (1 - a) + 0.5),
                  int(top.green() * a + under.green() * (1 - a) + 0.5),
                  int(top.blue() * a + under.blue() * (1 - a) + 0.5));
}

// Allows a few steps per channel, since painting with alpha may round differently from ssOver().
// Alpha itself is not compared.
bool ssNear(QColor a, QColor b, int tolerance = 3) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class LiveSheetStyleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void panelGeometry_data();
    void panelGeometry();
    void followsContentHeight();
    void colours_data();
    void colours();
    void dismissalsAnswerNothing_data();
    void dismissalsAnswerNothing();
};

void LiveSheetStyleTest::panelGeometry_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<double>("share");
    QTest::addColumn<int>("contentHeight");
    QTest::addColumn<QRect>("panel");
    // A share of 0 means as tall as the content. The panel is centred and stands on the lower
    // edge: x = (1280 - 640) / 2 = 320, y = 900 - 200 = 700.
    QTest::newRow("wide window, as the content")
        << QSize(1280, 900) << 0.0 << 200 << QRect(320, 700, 640, 200);
    // A share above 0 sets the height and the content's 100 has no say: 0.6 * 800 = 480, so y =
    // 320. Below 640 the panel takes the full width.
    QTest::newRow("narrow window, 60 %") << QSize(500, 800) << 0.6 << 100 << QRect(0, 320, 500, 480);
    QTest::newRow("exactly 640") << QSize(640, 600) << 0.8 << 100 << QRect(0, 120, 640, 480);
    // Content of 2000 is held to 0.9 * 500 = 450, which leaves 50 of the window above the panel.
    QTest::newRow("taller content, capped at 90 %")
        << QSize(800, 500) << 0.0 << 2000 << QRect(80, 50, 640, 450);
    // The 90 % cap is for content height only. A share of 1.5 is cut to 1, so the panel is 400
    // high and starts at 0.
    QTest::newRow("share over 1, the whole height")
        << QSize(700, 400) << 1.5 << 100 << QRect(30, 0, 640, 400);
}

void LiveSheetStyleTest::panelGeometry() {
    QFETCH(QSize, window);
    QFETCH(double, share);
    QFETCH(int, contentHeight);
    QFETCH(QRect, panel);
    SsWindow page(window);
    LiveSheetStyle style;
    style.heightShare = share;
    TaskProbe<std::optional<int>> shown(BottomSheet::showLive(&page.window, ssContent(contentHeight), style));
    BottomSheet* sheet = BottomSheet::showingOver(&page.window);
    QVERIFY(sheet);
    // Compared without draining events first: the panel is already in place once the sheet shows.
    QCOMPARE(sheet->panel()->geometry(), panel);
    // The window grows: the cap and the share follow it.
    page.window.resize(window.width() + 400, window.height());
    drainEvents();
    // The 500 wide window grows to 900, so its panel widens to 640 and stops there; the others
    // were at 640 already.
    QCOMPARE(sheet->panel()->width(), qMin(window.width() + 400, BottomSheet::liveMaxWidth));
    // QRect::bottom() is top + height - 1, so a panel that touches the window's lower edge ends at
    // height - 1.
    QCOMPARE(sheet->panel()->geometry().bottom(), window.height() - 1);
    sheet->finish(std::nullopt);
    QVERIFY(shown.isDone());
}

void LiveSheetStyleTest::followsContentHeight() {
    SsWindow page(QSize(800, 900));
    auto* content = ssContent(150);
    TaskProbe<std::optional<int>> shown(BottomSheet::showLive(&page.window, content, LiveSheetStyle{}));
    BottomSheet* sheet = BottomSheet::showingOver(&page.window);
    QVERIFY(sheet);
    QCOMPARE(sheet->panel()->height(), 150);
    // Something opening inside the content (a panel) makes the sheet grow, and closing it shrinks it.
    content->setMinimumHeight(430);
    content->setMaximumHeight(430);
    // The new height reaches the sheet through layout events, so they have to run before the panel
    // is measured.
    drainEvents();
    // The lower edge stays put and the top moves: 470 + 430 = 900, and after shrinking 750 + 150 =
    // 900.
    QCOMPARE(sheet->panel()->geometry(), QRect(80, 470, 640, 430));
    content->setMinimumHeight(150);
    content->setMaximumHeight(150);
    drainEvents();
    QCOMPARE(sheet->panel()->geometry(), QRect(80, 750, 640, 150));
    sheet->finish(std::nullopt);
}

void LiveSheetStyleTest::colours_data() {
    QTest::addColumn<bool>("dim");
    QTest::addColumn<QColor>("panelColor");
    // An invalid colour asks for the default dark panel.
    QTest::newRow("dark panel, clear scrim") << false << QColor();
    QTest::newRow("dark panel, dim scrim") << true << QColor();
    QTest::newRow("white panel, dim scrim") << true << QColor(Qt::white);
}

void LiveSheetStyleTest::colours() {
    QFETCH(bool, dim);
    QFETCH(QColor, panelColor);
    SsWindow page(QSize(900, 700));
    LiveSheetStyle style;
    style.dimScrim = dim;
    style.panelColor = panelColor;
    TaskProbe<std::optional<int>> shown(BottomSheet::showLive(&page.window, ssContent(300), style));
    BottomSheet* sheet = BottomSheet::showingOver(&page.window);
    QVERIFY(sheet);
    drainEvents();
    const QImage shot = page.window.grab().toImage();

    // The panel covers x from 130 and y from 400, so this point shows the page under the scrim
    // alone.
    const QColor beside = shot.pixelColor(20, 20);
    if (dim) {
        // Only a clear darkening is required, to below 225 of 255; the exact strength of the scrim
        // is left open.
        QVERIFY2(beside.red() < kSsPage.red() - 30, qPrintable(beside.name()));
    } else {
        QCOMPARE(beside, kSsPage);
    }
    const QColor expectedPanel = panelColor.isValid() ? panelColor : QColor::fromRgba(0xF0181824);
    QCOMPARE(BottomSheet::livePanelColor(), QColor::fromRgba(0xF0181824));
    // The content paints nothing of its own, so the centre shows the bare panel colour.
    const QColor inPanel = shot.pixelColor(sheet->panel()->geometry().center());
    // The panel is drawn over the scrim, which is drawn over the page.
    const QColor expected = ssOver(expectedPanel, beside);
    // The measured colour beside the panel serves as the layer below, so the check holds for
    // either scrim. An opaque white panel hides that layer entirely.
    QVERIFY2(ssNear(inPanel, expected), qPrintable(inPanel.name() + QLatin1Char(' ') + expected.name()));
    sheet->finish(std::nullopt);
}

void LiveSheetStyleTest::dismissalsAnswerNothing_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("click on a clear scrim") << QStringLiteral("scrim");
    QTest::newRow("Escape") << QStringLiteral("escape");
    // The counter-case: it shows that the sheet does not simply close on every click.
    QTest::newRow("click in the panel keeps it") << QStringLiteral("panel");
}

void LiveSheetStyleTest::dismissalsAnswerNothing() {
    QFETCH(QString, how);
    SsWindow page(QSize(800, 600));
    LiveSheetStyle style;
    // A clear scrim draws nothing but must still catch the click.
    style.dimScrim = false;
    TaskProbe<std::optional<int>> shown(BottomSheet::showLive(&page.window, ssContent(200), style));
    BottomSheet* sheet = BottomSheet::showingOver(&page.window);
    QVERIFY(sheet);
    if (how == u"scrim") {
        // The panel spans x 80 to 719 and y 400 to 599, so this point is on the scrim.
        QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
    } else if (how == u"escape") {
        QTest::keyClick(sheet, Qt::Key_Escape);
    } else {
        // The click goes to the sheet itself, not to the panel, so the sheet has to tell the two
        // apart by position.
        QTest::mouseClick(sheet, Qt::LeftButton, {}, sheet->panel()->geometry().center());
    }
    drainEvents();
    if (how == u"panel") {
        QVERIFY(!shown.isDone());
        QCOMPARE(BottomSheet::showingOver(&page.window), sheet);
        // A real answer does reach the caller, which gives the empty answer of the other two rows
        // its meaning.
        sheet->finish(3);
        QVERIFY(shown.isDone());
        QCOMPARE(shown.value(), std::optional<int>(3));
        return;
    }
    QVERIFY(shown.isDone());
    // The task has ended and holds no value: that is how a caller tells a dismissal from a choice.
    QCOMPARE(shown.value(), std::optional<int>());
    QVERIFY(!BottomSheet::showingOver(&page.window));
}

PELORA_TEST_MAIN(LiveSheetStyleTest)
#include "live_sheet_style_test.moc"
