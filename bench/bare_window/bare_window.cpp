// The baseline of the start-up benchmark: a bare Qt Widgets window of the client's size showing one line of
// text (a QLabel), linked with Qt Widgets only, reporting its first exposure and resident memory the way the
// client's child does.

#include "../support/first_frame_probe.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Pelora"));
    window.setTextFormat(Qt::PlainText);
    window.setAlignment(Qt::AlignCenter);
    FirstFrameProbe probe(&window);
    app.installEventFilter(&probe);
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
