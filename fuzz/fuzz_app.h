#pragma once

#include <QByteArray>
#include <QtGlobal>

// The application object the Qt renderers need, made once per fuzzing process, offscreen unless the
// environment chooses a platform.
template <typename App> void ensureFuzzApplication() {
    static App* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
        }
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        return new App(argc, argv);
    }();
    Q_UNUSED(app);
}
