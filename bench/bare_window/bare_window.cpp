// The baseline of the start-up benchmark: a bare Qt Widgets window of the client's size showing one line of
// text (a QLabel), linked with Qt Widgets only, reporting its first frame and resident memory the way the
// client's child does. The line is in the client's language (its welcome button's text), so both load a CJK
// face, as the client's title and pages do: it takes several times as long to load as a Latin one, a cost of
// the language, not of the client.

#include "../support/first_frame_probe.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("开始使用"));
    window.setTextFormat(Qt::PlainText);
    window.setAlignment(Qt::AlignCenter);
    FirstFrameProbe probe(&window);
    app.installEventFilter(&probe);
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
