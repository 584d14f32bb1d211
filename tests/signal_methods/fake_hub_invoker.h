#pragma once

#include "signal/hub_invoker.h"
#include "signal/signalr_hub_client.h"
#include "utils/async/completer.h"

#include <QList>

#include <functional>
#include <optional>
#include <stdexcept>

// Records every invocation (method and exact argument JSON) and answers, fails or holds it as the test says.
class FakeHubInvoker : public HubInvoker {
public:
    struct Call {
        QString method;
        std::string arguments; // dumped
        bool viaResult = false;
    };

    QList<Call> calls;
    bool connected = true;
    QString id = QStringLiteral("conn-1");
    int connectionIdReads = 0;
    Json reply = true;
    // Calls for which this says true fail with `failureText`.
    std::function<bool(const QString& method, const Json& arguments)> failWhen;
    std::string failureText = "hub down";
    // When set and pending, every call waits on it before answering.
    std::optional<Completer<void>> gate;

    QCoro::Task<Json> invokeHubResult(QString method, Json arguments) override {
        QCoro::Task<> answering = answer(method, arguments, true);
        co_await std::move(answering);
        // A copy: QCoro's return_value moves from a non-const lvalue, which would empty the member.
        Json copy = reply;
        co_return copy;
    }
    QCoro::Task<> invokeHub(QString method, Json arguments) override {
        QCoro::Task<> answering = answer(method, arguments, false);
        co_await std::move(answering);
    }
    // The wire call alone: the scene bookkeeping is the provider's and is tested with it.
    QCoro::Task<> reportScene(qint64 sceneType, qint64 targetId) override {
        return SignalRHubClient::sendSceneReport(*this, sceneType, targetId);
    }
    bool isConnected() const override { return connected; }
    QString connectionId() const override {
        ++const_cast<FakeHubInvoker*>(this)->connectionIdReads;
        return connected ? id : QString();
    }

    void hold() { gate = Completer<void>(); }
    void release() {
        if (gate) {
            Completer<void> g = *gate;
            gate.reset();
            g.complete();
        }
    }
    QStringList methods() const {
        QStringList out;
        for (const Call& c : calls) {
            out << c.method;
        }
        return out;
    }
    // "Method arguments" per call, for compact comparisons.
    QStringList trace() const {
        QStringList out;
        for (const Call& c : calls) {
            out << c.method + u' ' + QString::fromStdString(c.arguments);
        }
        return out;
    }

private:
    QCoro::Task<> answer(QString method, Json arguments, bool viaResult) {
        calls.append(Call{method, arguments.dump(), viaResult});
        const bool fails = failWhen && failWhen(method, arguments);
        if (gate) {
            const Completer<void> waiting = *gate;
            QCoro::Task<> wait = waiting.future();
            co_await std::move(wait);
        }
        if (fails) {
            throw std::runtime_error(failureText);
        }
    }
};
