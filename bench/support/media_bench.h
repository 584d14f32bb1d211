#pragma once

#include "platform/rtc/gst_rtc_library.h"
#include "process_usage.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

// CPU time of the whole process, all its threads, in seconds.
inline double processCpuSeconds() {
    return double(processCpuNs()) / 1e9;
}

// Runs the event loop for `ms` of wall time.
inline void pumpEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The media engine module built beside the benchmarks, unless PELORA_GST_RTC_MODULE names another.
inline void useBuiltMediaModule() {
    if (qEnvironmentVariableIsEmpty("PELORA_GST_RTC_MODULE")) {
        GstRtcLibrary::setModulePath(QDir(QCoreApplication::applicationDirPath())
                                         .filePath(QStringLiteral("../src/libpelora_gst_rtc.so")));
    }
}
