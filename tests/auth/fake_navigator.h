#pragma once

#include "utils/async/completer.h"
#include "widgets/auth_navigator.h"

#include <QList>
#include <QPair>

// Records where the pages ask to go. A push completes at once unless held: then it completes when the
// test calls releasePushes(), as a page being closed would.
class FakeNavigator final : public AuthNavigator {
public:
    struct Entry {
        QString kind; // "go", "push" or "pop"
        QString location;
        QVariantMap extra;
    };

    void go(const QString& location, const QVariantMap& extra) override {
        m_entries.append({QStringLiteral("go"), location, extra});
    }

    QCoro::Task<> push(const QString& location, const QVariantMap& extra) override {
        m_entries.append({QStringLiteral("push"), location, extra});
        if (m_holdPushes) {
            Completer<void> closed;
            m_held.append(closed);
            QCoro::Task<> wait = closed.future();
            co_await std::move(wait);
        }
    }

    void pop() override { m_entries.append({QStringLiteral("pop"), QString(), {}}); }

    QList<Entry> entries() const { return m_entries; }
    QList<Entry> entriesOf(const QString& kind) const {
        QList<Entry> out;
        for (const Entry& entry : m_entries) {
            if (entry.kind == kind) {
                out.append(entry);
            }
        }
        return out;
    }
    void holdPushes(bool hold) { m_holdPushes = hold; }
    void releasePushes() {
        const QList<Completer<void>> held = std::exchange(m_held, {});
        for (Completer<void> closed : held) {
            closed.complete();
        }
    }

private:
    QList<Entry> m_entries;
    bool m_holdPushes = false;
    QList<Completer<void>> m_held;
};
