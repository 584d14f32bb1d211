#include "platform/rtc/gst_rtc_library.h"

#include "platform/rtc/rtc_engine.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <optional>

namespace {

const QString kTag = QStringLiteral("[Rtc]");

struct LoadState {
    QString path;
    std::unique_ptr<QLibrary> library;
    PeloraGstRtcCreateFn create = nullptr;
    PeloraGstRtcStatsFn stats = nullptr;
    std::optional<QString> failure;
};

LoadState& state() {
    static LoadState s;
    return s;
}

QString defaultPath() {
    const QString fromEnv = qEnvironmentVariable("PELORA_GST_RTC_MODULE");
    if (!fromEnv.isEmpty()) {
        return fromEnv;
    }
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir(dir).filePath(QStringLiteral("libpelora_gst_rtc.so"));
}

bool ensureLoaded() {
    LoadState& s = state();
    if (s.create) {
        return true;
    }
    if (s.failure) {
        return false;
    }
    auto library = std::make_unique<QLibrary>(s.path.isEmpty() ? defaultPath() : s.path);
    if (!library->load()) {
        s.failure = QStringLiteral("the media engine is not available: ") + library->errorString();
    } else {
        s.create = reinterpret_cast<PeloraGstRtcCreateFn>(library->resolve("pelora_gst_rtc_create"));
        s.stats = reinterpret_cast<PeloraGstRtcStatsFn>(library->resolve("pelora_gst_rtc_stats"));
        if (!s.create || !s.stats) {
            s.create = nullptr;
            s.failure = QStringLiteral("the media engine is not available: an entry point is missing");
        }
    }
    if (s.failure) {
        logDebug(kTag, *s.failure);
        return false;
    }
    // Never unloaded: its engines and GStreamer's plug-ins live until the process ends.
    s.library = std::move(library);
    return true;
}

} // namespace

std::unique_ptr<RtcEngine> GstRtcLibrary::createEngine(const GstRtcOptions& options) {
    if (!ensureLoaded()) {
        return nullptr;
    }
    return std::unique_ptr<RtcEngine>(state().create(&options));
}

RtcPlayStats GstRtcLibrary::playStats(RtcEngine* engine, const QString& streamId) {
    RtcPlayStats stats;
    if (engine && ensureLoaded()) {
        state().stats(engine, &streamId, &stats);
    }
    return stats;
}

QString GstRtcLibrary::lastError() {
    return state().failure.value_or(QString());
}

void GstRtcLibrary::setModulePath(const QString& path) {
    LoadState& s = state();
    s.path = path;
    s.failure.reset();
    if (!s.library) {
        s.create = nullptr;
        s.stats = nullptr;
    }
}

QString GstRtcLibrary::modulePath() {
    return state().path.isEmpty() ? defaultPath() : state().path;
}
