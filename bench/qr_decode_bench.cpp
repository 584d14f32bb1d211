// Finding a QR code in a camera frame: a 1280x720 frame of grey-ish noise with a code of about 300 px pasted
// in off-centre, decoded through the QR module as the scanner decodes each frame it takes, against the
// baseline of only turning the same frame grey (the first step of every decode). The scanner decodes one
// frame at a time on a worker, so the decode time is how long a code waits at most, beyond a frame.
//
// The module is looked for beside the benchmark (copied there by the build) or at PELORA_QR_MODULE.
#include "platform/qr_codes.h"
#include "support/qr_pictures.h"
#include "support/timing_reporter.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdio>

namespace {

const QString kText = QStringLiteral("https://pelora.example/join/group/8812?token=q7Zt-31xP_aa90kLm2");

// What a camera hands over: dim, noisy, slightly tinted, the code a little soft and not pure black on white.
const QImage& cameraFrame() {
    static const QImage frame = [] {
        QImage image(1280, 720, QImage::Format_RGB32);
        QRandomGenerator random(42);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int grey = 90 + (x + y) / 40 + int(random.bounded(50));
                line[x] = qRgb(grey + 6, grey, grey - 8);
            }
        }
        const std::optional<QrMatrix> matrix = QrCodes::encode(kText);
        if (!matrix) {
            return image;
        }
        const QImage code =
            qrPicture(*matrix, 4).scaled(300, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&image);
        painter.setOpacity(0.8);
        painter.drawImage(700, 230, code);
        return image;
    }();
    return frame;
}

void BM_ConvertFrameToGrey(benchmark::State& state) {
    const QImage& frame = cameraFrame();
    for (auto _ : state) {
        const QImage grey = frame.convertToFormat(QImage::Format_Grayscale8);
        benchmark::DoNotOptimize(grey.constBits());
    }
}

void BM_DecodeFrame(benchmark::State& state) {
    const QImage& frame = cameraFrame();
    if (QrCodes::decode(frame) != QStringList{kText}) {
        state.SkipWithError("the code was not found in the frame (is the QR module built?)");
        return;
    }
    for (auto _ : state) {
        const QStringList texts = QrCodes::decode(frame);
        benchmark::DoNotOptimize(texts.size());
    }
}

BENCHMARK(BM_ConvertFrameToGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFrame)->Unit(benchmark::kMillisecond);

void printSummary(const TimingReporter::Times& ms) {
    const double grey = timeOf(ms, "BM_ConvertFrameToGrey");
    const double decode = timeOf(ms, "BM_DecodeFrame");
    if (grey > 0 && decode > 0) {
        std::printf("\n1280x720 camera frame with a 300 px code\n");
        std::printf("  decode %7.2f ms = %6.1f x turning it grey (%.3f ms)\n", decode, decode / grey, grey);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TimingReporter reporter(printSummary);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
