/*
 * Keeps the user's wealth record and its levels in memory, and parses hex colour text. `refresh`
 * answers from memory while the last load is fresh and otherwise runs `load` through `m_flight`; a
 * successful load replaces levels, record and load time together and emits `changed`. `reset`
 * empties all three and raises the generation, so an answer still on its way is not stored.
 */
#include "live/live_wealth_registry.h"

#include "live/live_api.h"
#include "utils/async/clock.h"
#include "utils/async/single_flight.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QPointer>

namespace {

const QString kLiveWealthTag = QStringLiteral("[LiveWealth]");

} // namespace

// Trims the text and drops the first '#', then accepts exactly six hex digits: " #FF8000 " gives
// 255, 128, 0, while "#FFF" gives nothing.
std::optional<QColor> parseHexColor(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    QString rest = text->trimmed();
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        rest.remove(hash, 1);
    }
    if (rest.size() != 6) {
        return std::nullopt;
    }
    // Digits only: toUInt alone would also take a sign or a "0x".
    for (const QChar c : rest) {
        if (!QStringView(u"0123456789abcdefABCDEF").contains(c)) {
            return std::nullopt;
        }
    }
    const uint rgb = rest.toUInt(nullptr, 16);
    return QColor::fromRgb(int((rgb >> 16) & 0xff), int((rgb >> 8) & 0xff), int(rgb & 0xff));
}

LiveWealthRegistry::LiveWealthRegistry(QObject* parent)
    : QObject(parent)
    , m_flight(std::make_unique<SingleFlight<std::optional<LiveWealth>>>()) {}

LiveWealthRegistry::~LiveWealthRegistry() = default;

// `force` skips only the freshness check. A failed load leaves `m_loadedAtMs` as it was, so it
// does not count as fresh.
QCoro::Task<std::optional<LiveWealth>> LiveWealthRegistry::refresh(bool force) {
    if (!force && m_loadedAtMs && Clock::instance().nowMs() - *m_loadedAtMs < freshForMs) {
        co_return m_record;
    }
    const quint64 generation = m_generation;
    QCoro::Task<std::optional<LiveWealth>> loading =
        m_flight->run([this, generation] { return load(generation); });
    co_return co_await std::move(loading);
}

QCoro::Task<std::optional<LiveWealth>> LiveWealthRegistry::load(quint64 generation) {
    // Expires with the registry, so no member is touched after the wait if the registry was
    // destroyed.
    const std::weak_ptr<const bool> alive = m_alive;
    std::optional<LiveWealth> wealth;
    QString failure;
    try {
        QCoro::Task<LiveWealth> fetching = m_loader ? m_loader() : LiveApi::wealth();
        wealth = co_await std::move(fetching);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (alive.expired()) {
        co_return std::nullopt;
    }
    // The caller gets nothing, but levels and record from an earlier load stay in place.
    if (!wealth) {
        logDebug(kLiveWealthTag, QStringLiteral("load failed: ") + failure);
        co_return std::nullopt;
    }
    if (generation != m_generation) {
        // Signed out meanwhile: the levels of the last user are not kept.
        co_return std::nullopt;
    }
    // Built aside and moved in whole; if a level number repeats, the last entry wins.
    QHash<qint64, LiveWealthLevel> levels;
    for (const LiveWealthLevel& level : wealth->levels) {
        levels.insert(level.level, level);
    }
    m_levels = std::move(levels);
    m_record = wealth;
    m_loadedAtMs = Clock::instance().nowMs();
    Q_EMIT changed();
    co_return wealth;
}

std::optional<LiveWealthLevel> LiveWealthRegistry::of(qint64 level) const {
    if (level < 1) {
        return std::nullopt;
    }
    const auto it = m_levels.constFind(level);
    if (it == m_levels.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void LiveWealthRegistry::reset() {
    // A load started at generation 4 finds 5 when it returns and drops its answer.
    ++m_generation;
    m_flight->detach();
    m_levels.clear();
    m_record.reset();
    // Cleared too, or `refresh` would return the emptied record as fresh.
    m_loadedAtMs.reset();
    Q_EMIT changed();
}

// With an empty loader, `load` falls back to `LiveApi::wealth`.
void LiveWealthRegistry::setLoader(Loader loader) {
    m_loader = std::move(loader);
}
