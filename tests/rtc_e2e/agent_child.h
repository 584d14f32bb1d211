#pragma once

// The test's side of a two-process test: one agent (or the service) as a child process read a line at a time.
#include "support/test_paths.h"

#include <QDebug>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <utility>

// A child process whose stdout is read a line at a time.
class Child {
public:
    explicit Child(const QString& name)
        : m_name(name) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~Child() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(2000);
            }
        }
    }

    QProcess& process() { return m_process; }

    // Starts the agent `program` signed in as the demo user `user` of the service at `origin`, with the
    // agent's own `arguments` after the user's.
    void startAs(const QString& program, const QString& origin, const QString& user,
                 const QStringList& arguments) {
        m_process.start(program, QStringList{origin, user, user + QStringLiteral("-demo-1")} + arguments);
    }

    // The first line not yet taken that starts with `prefix` (lines it passes stay for later waits), a
    // "fail ..." line, "ended ..." when the process is gone, or empty when nothing came within `timeoutMs`.
    QString waitFor(const QString& prefix, int timeoutMs) { return waitForAny({prefix}, timeoutMs); }

    // Waits for a line starting with `prefix` as long as lines starting with `progress` keep coming, none
    // more than `stallMs` after the one before: media that keeps flowing on a slow machine is waited for,
    // media that stopped is not. What waitFor() gives, the line, a failure, or empty after a stall.
    QString waitWhileProgressing(const QString& prefix, const QString& progress, int stallMs) {
        for (;;) {
            const QString got = waitForAny({prefix, progress}, stallMs);
            if (!got.startsWith(progress) || got.startsWith(prefix)) {
                return got;
            }
        }
    }

    // waitFor() for the first line starting with any of `prefixes`.
    QString waitForAny(const QStringList& prefixes, int timeoutMs) {
        const auto wanted = [&prefixes](const QString& line) {
            return std::any_of(prefixes.begin(), prefixes.end(),
                               [&line](const QString& prefix) { return line.startsWith(prefix); });
        };
        for (qsizetype i = 0; i < m_untaken.size(); ++i) {
            if (wanted(m_untaken[i])) {
                return m_untaken.takeAt(i);
            }
        }
        QString found;
        const bool ended = QTest::qWaitFor(
            [&] {
                while (m_process.canReadLine()) {
                    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                    qDebug().noquote() << m_name << ">" << line;
                    if (wanted(line) || line.startsWith(QStringLiteral("fail"))) {
                        found = line;
                        return true;
                    }
                    m_untaken.append(line);
                }
                if (m_process.state() == QProcess::NotRunning) {
                    // Says how it ended, so a crash is told apart from a quiet exit.
                    found = QStringLiteral("ended %1 %2")
                                .arg(m_process.exitStatus() == QProcess::CrashExit ? "crash" : "exit")
                                .arg(m_process.exitCode());
                    return true;
                }
                return false;
            },
            timeoutMs);
        Q_UNUSED(ended); // `found` tells
        return found;
    }

    // Waits for the line `expected` exactly (other lines stay for later waits); false with a warning
    // otherwise.
    bool says(const QString& expected, int timeoutMs) {
        const QString got = waitFor(expected, timeoutMs);
        if (got != expected) {
            qWarning().noquote() << "wanted" << expected << "got" << got;
            return false;
        }
        return true;
    }

    // Every line not yet taken, including those already written, without waiting for more.
    QStringList takeAll() {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            qDebug().noquote() << m_name << ">" << line;
            m_untaken.append(line);
        }
        return std::exchange(m_untaken, {});
    }

    void send(const QString& line) { m_process.write((line + u'\n').toUtf8()); }

private:
    QString m_name;
    QProcess m_process;
    QStringList m_untaken;
};

// Starts the service with the demo seed (and `options`) in `service`: its origin, or what it wrote instead.
inline QString startDemoService(Child& service, const QStringList& options = {}) {
    service.process().start(localServiceProgram(),
                            QStringList{QStringLiteral("--seed"), QStringLiteral("demo")} + options);
    return service.waitFor(QStringLiteral("http://"), 10000);
}

// The live room agent (its program named by the environment) as alice (10002) in `aliceRole` and bob (10001)
// in `bobRole` against the service at `origin`: true once both said they are ready.
inline bool startLiveRoomAgents(Child& alice, Child& bob, const QString& origin, const QString& aliceRole,
                                const QString& bobRole) {
    const QString agent = qEnvironmentVariable("PELORA_LIVE_ROOM_E2E_AGENT");
    if (agent.isEmpty()) {
        qWarning() << "PELORA_LIVE_ROOM_E2E_AGENT is not set";
        return false;
    }
    alice.startAs(agent, origin, QStringLiteral("alice"), {aliceRole, QStringLiteral("10002")});
    bob.startAs(agent, origin, QStringLiteral("bob"), {bobRole, QStringLiteral("10001")});
    return alice.says(QStringLiteral("ready"), 30000) && bob.says(QStringLiteral("ready"), 30000);
}

// Both agents on their live room pages (started in the "page" role): alice's own room living under `title`,
// bob watching it from his page of room 1024. True once both pages say "phase living".
inline bool openLivePages(Child& alice, Child& bob, const QString& title) {
    alice.send(QStringLiteral("hostpage"));
    if (!alice.says(QStringLiteral("phase preview"), 30000)) {
        return false;
    }
    alice.send(QStringLiteral("start ") + title);
    if (!alice.says(QStringLiteral("phase living"), 30000)) {
        return false;
    }
    bob.send(QStringLiteral("page 1024"));
    return bob.says(QStringLiteral("phase living"), 30000);
}
