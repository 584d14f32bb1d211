#pragma once

// What the two-process agents share: the canvas that checks the peer's frames, one line out per event, the
// test's commands in, one a line, the sign-in and the hub.
#include "configs/app_config.h"
#include "platform/rtc/rtc_canvas.h"
#include "platform/rtc/synthetic_frame_painter.h"
#include "signal/signalr_provider.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "ui_platform/rtc_canvas_view.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

// A canvas that counts the frames carrying the peer's block code with rising capture times, and the frames
// shown that are not a whole picture of the peer (blocks decoded without their reference, say).
class CheckingCanvasView : public RtcCanvasView {
public:
    void presentFrame(const QImage& frame) override {
        RtcCanvasView::presentFrame(frame);
        if (!SyntheticFramePainter::isWhole(frame, expectedPublisher)) {
            ++brokenFrames;
        }
        const std::optional<SyntheticFramePainter::Code> code = SyntheticFramePainter::read(frame);
        if (!code || code->publisherHash != expectedHash) {
            return;
        }
        if (!lastCapture || qint32(code->captureLow - *lastCapture) > 0) {
            ++risingFrames;
        }
        lastCapture = code->captureLow;
    }

    QString expectedPublisher;
    quint32 expectedHash = 0;
    int brokenFrames = 0;
    std::optional<quint32> lastCapture;
    int risingFrames = 0;
};

inline void say(const QString& line) {
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Says "progress <what> <n>" each time a count the test waits for passes another `step`, so the test waits
// while the count grows (frames on a slow machine) and gives up when it stalls.
class ProgressReport {
public:
    explicit ProgressReport(QString what, int step = 5)
        : m_what(std::move(what))
        , m_step(step)
        , m_next(step) {}

    void update(int count) {
        if (count >= m_next) {
            say(QStringLiteral("progress %1 %2").arg(m_what).arg(count));
            m_next = count - count % m_step + m_step;
        }
    }

    // Counts from nothing again: a new wait.
    void restart() { m_next = m_step; }

private:
    QString m_what;
    int m_step;
    int m_next;
};

// Hands each line of stdin, trimmed, to `handle`; the application quits when stdin ends (the test went away).
class CommandInput {
public:
    explicit CommandInput(std::function<void(const QString&)> handle)
        : m_notifier(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this, handle = std::move(handle)] {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                QCoreApplication::quit();
                return;
            }
            m_pending.append(buffer, n);
            qsizetype end;
            while ((end = m_pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
                m_pending.remove(0, end + 1);
                handle(line);
            }
        });
    }

private:
    QSocketNotifier m_notifier;
    QByteArray m_pending;
};

// Signs `account` in at the service running at `origin`, points the client there with synthetic camera and
// microphone, and makes every canvas check for the frames of `peerUserId`. Null when the sign-in failed; kept
// for the life of the agent.
inline std::unique_ptr<testkit::LocalServiceFixture> signInAgent(const QString& origin, const QString& account,
                                                                 const QString& password, const QString& peerUserId) {
    testkit::LocalServiceFixture::Options options;
    options.externalOrigin = origin;
    auto fixture = std::make_unique<testkit::LocalServiceFixture>(testkit::Json::object(), options);
    if (!fixture->start() || !fixture->signIn(account, password)) {
        return nullptr;
    }
    AppConfig config({origin}, QString());
    config.setRtc(QString(), true);
    AppConfig::setInstance(config);
    const quint32 peerHash = SyntheticFramePainter::publisherHash(peerUserId);
    RtcCanvasFactory::install([peerUserId, peerHash]() -> QObject* {
        auto* view = new CheckingCanvasView();
        view->expectedPublisher = peerUserId;
        view->expectedHash = peerHash;
        return view;
    });
    return fixture;
}

// Connects the hub for the signed-in user; false, said as "fail hub: ...", when it does not within 20 s.
inline bool connectAgentHub() {
    try {
        runTask(SignalRProvider::instance().bootstrap(), 20000);
        return true;
    } catch (const std::exception& e) {
        say(QStringLiteral("fail hub: ") + QString::fromUtf8(e.what()));
        return false;
    }
}
