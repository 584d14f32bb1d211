/*
 * Stands in for the real video engines by installing a maker that builds scripted ones. For each
 * creation the maker looks up the outcome scripted for that kind, then either refuses with an
 * error or hands out an engine. The engine and the list in FakeVideoEngines share one record, so a
 * test can still read what was opened after the engine is gone. Playback is simulated purely by
 * state changes, delivered to the listener synchronously.
 */
#include "support/fake_media_engines.h"

#include <QMetaObject>

namespace {

class FakeVideoEngine final : public VideoEngine {
public:
    FakeVideoEngine(Kind kind, FakeVideoEngines::Outcome outcome, std::shared_ptr<FakeVideoEngines::Made> made)
        : m_kind(kind)
        , m_outcome(outcome)
        , m_made(std::move(made))
        , m_surface(new QWidget) {
        m_surface->setObjectName(QStringLiteral("fakeVideoSurface"));
    }
    ~FakeVideoEngine() override {
        m_made->disposed = true;
        // The QPointer is null if a parent widget already deleted the surface, and the delete then
        // does nothing.
        delete m_surface.data();
    }

    Kind kind() const override { return m_kind; }
    void setListener(Listener listener) override { m_listener = std::move(listener); }
    // Reports loading, then playing under `plays`, or the error and then failed under `fails`;
    // under `silent` it stays at loading. All of this reaches the listener before open() returns.
    void open(const QString& source) override {
        m_made->opened.append(source);
        setState(State::loading);
        if (m_outcome == FakeVideoEngines::Outcome::plays) {
            setState(State::playing);
        } else if (m_outcome == FakeVideoEngines::Outcome::fails) {
            if (m_listener.error) {
                m_listener.error(QStringLiteral("scripted failure"));
            }
            setState(State::failed);
        }
    }
    void play() override { setState(State::playing); }
    void pause() override {
        // Pausing while loading, failed or idle changes nothing and reports nothing.
        if (m_state == State::playing) {
            setState(State::paused);
        }
    }
    void seek(qint64) override {}
    void setVolume(int) override {}
    State state() const override { return m_state; }
    qint64 position() const override { return 0; }
    qint64 duration() const override { return 0; }
    // Passing no ratio still fills the outer optional, which keeps "told to use none" apart from
    // "never told".
    void setAspectRatio(std::optional<double> ratio) override { m_made->aspectRatio = ratio; }
    QObject* surface() override { return m_surface.data(); }

private:
    void setState(State state) {
        // Stored before the listener runs, so a listener that asks state() gets the new value.
        m_state = state;
        if (m_listener.stateChanged) {
            m_listener.stateChanged(state);
        }
    }

    Kind m_kind;
    FakeVideoEngines::Outcome m_outcome;
    std::shared_ptr<FakeVideoEngines::Made> m_made;
    QPointer<QWidget> m_surface;
    Listener m_listener;
    State m_state = State::idle;
};

} // namespace

FakeVideoEngines::FakeVideoEngines() {
    VideoEngines::setMaker([this](VideoEngine::Kind kind, QString& error) -> std::unique_ptr<VideoEngine> {
        // Read at each creation: script() affects later engines, while those already made keep
        // their outcome.
        const Outcome outcome = kind == VideoEngine::Kind::system ? m_system : m_mpv;
        if (outcome == Outcome::unavailable) {
            error = QStringLiteral("video playback is not available: scripted");
            return nullptr;
        }
        auto made = std::make_shared<Made>();
        made->kind = kind;
        m_made.append(made);
        return std::make_unique<FakeVideoEngine>(kind, outcome, made);
    });
}

FakeVideoEngines::~FakeVideoEngines() {
    // The maker captured `this`, so it must not outlive this object.
    VideoEngines::setMaker({});
}

void FakeVideoEngines::script(VideoEngine::Kind kind, Outcome outcome) {
    (kind == VideoEngine::Kind::system ? m_system : m_mpv) = outcome;
}

int FakeVideoEngines::madeOf(VideoEngine::Kind kind) const {
    int count = 0;
    for (const auto& made : m_made) {
        count += made->kind == kind ? 1 : 0;
    }
    return count;
}
