#pragma once

#include "live/live_economy_models.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

template <typename T> class SingleFlight;

// An opaque colour from "#RRGGBB" or "RRGGBB" (blanks around it allowed); none for anything else.
std::optional<QColor> parseHexColor(const std::optional<QString>& text);

// The wealth levels the service configures, cached while the application runs: badges, chat colours and
// entry effects read them. Emits changed() after every successful load and after reset(). The composition
// root makes the application's one (AppContext); tests make their own.
class LiveWealthRegistry : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 freshForMs = 300'000;
    using Loader = std::function<QCoro::Task<LiveWealth>()>;

    explicit LiveWealthRegistry(QObject* parent = nullptr);
    // A load still running ends with none and touches nothing of the registry.
    ~LiveWealthRegistry() override;

    // The cached record while the last load is younger than 300 s (unless forced); else joins the running
    // load or starts one. None when the load fails; the previous levels stay.
    [[nodiscard]] QCoro::Task<std::optional<LiveWealth>> refresh(bool force = false);
    std::optional<LiveWealthLevel> of(qint64 level) const;
    const std::optional<LiveWealth>& record() const { return m_record; }

    // The sign-out: forgets the levels, the record and the load time; a running load's result is dropped.
    void reset();

    // Tests only: where loads come from (LiveApi::wealth by default; an empty function restores it).
    void setLoader(Loader loader);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<std::optional<LiveWealth>> load(quint64 generation);

    QHash<qint64, LiveWealthLevel> m_levels;
    std::optional<LiveWealth> m_record;
    std::optional<qint64> m_loadedAtMs;
    std::unique_ptr<SingleFlight<std::optional<LiveWealth>>> m_flight;
    Loader m_loader;
    quint64 m_generation = 0;
    // Expires with the registry; a load that resumes after it checks this before touching a member.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};
