#pragma once

// The live room page against the live world of the session tests (the live desk on the manual clock, the
// rooms' messaging, a loopback engine) with canvases as real widgets: a page opens as a window of its own,
// its pops are counted, and it goes before the world does.

#include "live/live_session_rig.h"
#include "live/live_stream_view_manager.h"
#include "live/svga_movie_store.h"
#include "screens/live/live_room_screen.h"
#include "support/event_pump.h"
#include "ui_platform/rtc_canvas_view.h"
#include "widgets/confirm_dialog.h"

#include <QList>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>

namespace roomscreen {

constexpr int kPageWidth = 420;
constexpr int kPageHeight = 800;
const QString kHostStream = QStringLiteral("live_1024_10001");
const QString kRoomNo = QStringLiteral("live_1024");

class ScreenRig {
public:
    ScreenRig() { RtcCanvasView::installAsCanvasFactory(); }
    ~ScreenRig() { closePage(); }

    bool start(const QString& account) { return session.start(account); }

    LiveRoomScreen* open(std::optional<qint64> roomId) {
        closePage();
        m_page = std::make_unique<LiveRoomScreen>(movies, session.services(), roomId);
        m_page->setPop([this] { ++pops; });
        m_page->resize(kPageWidth, kPageHeight);
        m_page->show();
        drainEvents();
        return m_page.get();
    }
    LiveRoomScreen* page() const { return m_page.get(); }
    void closePage() {
        m_page.reset();
        drainEvents();
    }

    // Moves the clock until `done` holds, then lets what follows show.
    bool settle(const std::function<bool()>& done, qint64 limitMs = 20'000) {
        const bool reached = session.settle(done, limitMs);
        drainEvents();
        return reached;
    }
    void pass(qint64 ms) {
        session.pass(ms);
        drainEvents();
    }
    LiveRoomController* room() const { return m_page ? m_page->controller() : nullptr; }
    bool phaseIs(LiveRoomPhase phase) const { return room() && room()->phase() == phase; }

    // Alice's room on the service, living, with her stream on the engine network when `withStream`.
    bool aliceLiving(bool withStream) {
        if (!session.startRoomAs(QStringLiteral("alice"), QStringLiteral("bob"))) {
            return false;
        }
        if (withStream) {
            m_alice = session.peer(QString::number(liverig::kAlice), kRoomNo, kHostStream);
        }
        return true;
    }
    // Sets the host's fan count to `fans`, bob among them when `bobFollows`.
    void setAliceFans(qint64 fans, bool bobFollows) {
        QSet<qint64>& followers = session.desk().room(liverig::kAliceRoom)->followers;
        followers.clear();
        if (bobFollows) {
            followers.insert(liverig::kBob);
        }
        for (qint64 id = 900'000; followers.size() < fans; ++id) {
            followers.insert(id);
        }
    }

    // The question on show over the page, if any.
    ConfirmDialog* question() const {
        return m_page ? ConfirmDialog::showingOver(m_page->window()) : nullptr;
    }

    livesession::SessionRig session;
    // The gift movies the page's effects play, as the application's context holds them.
    SvgaMovieStore movies;
    int pops = 0;

private:
    std::unique_ptr<LoopbackRtcEngine> m_alice;
    std::unique_ptr<LiveRoomScreen> m_page;
};

// Paint events per widget while it lives, for "what repainted" questions.
class PaintLog : public QObject {
public:
    PaintLog() { qApp->installEventFilter(this); }
    ~PaintLog() override { qApp->removeEventFilter(this); }

    void clear() { m_painted.clear(); }
    // Paints of `widget` and everything inside it.
    int of(const QWidget* widget) const {
        int total = 0;
        for (const QPointer<QWidget>& painted : m_painted) {
            if (painted && (painted == widget || widget->isAncestorOf(painted))) {
                ++total;
            }
        }
        return total;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            m_painted.append(QPointer<QWidget>(static_cast<QWidget*>(watched)));
        }
        return false;
    }

private:
    QList<QPointer<QWidget>> m_painted;
};

} // namespace roomscreen
