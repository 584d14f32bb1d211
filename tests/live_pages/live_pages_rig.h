#pragma once

// What the earnings page tests share: the live world on the manual clock with alice signed in, and the
// pages' hooks recorded (messages, questions, previews, pages pushed).

#include "live/live_rig.h"
#include "screens/live/live_withdraw_hooks.h"
#include "support/event_pump.h"
#include "utils/async/completer.h"

#include <QPointer>
#include <QStringList>

#include <functional>

namespace livepages {

using liverig::kAlice;
using Json = nlohmann::ordered_json;

struct Hooked {
    QStringList feedback;
    QStringList questions; // "title|message"
    QStringList previews;
    QList<QPointer<LiveWithdrawPage>> pushed;
    bool confirmAnswer = true;
    // Holds each question until the test answers it, when set.
    bool holdQuestions = false;
    QList<Completer<bool>> heldQuestions;

    LiveWithdrawHooks hooks() {
        LiveWithdrawHooks h;
        h.feedback = [this](QWidget*, const QString& text) { feedback << text; };
        h.confirm = [this](QWidget*, QString title, QString message) -> QCoro::Task<bool> {
            questions << title + u'|' + message;
            if (holdQuestions) {
                Completer<bool> answer;
                heldQuestions << answer;
                QCoro::Task<bool> waiting = answer.future();
                co_return co_await std::move(waiting);
            }
            co_return confirmAnswer;
        };
        h.previewImage = [this](QWidget*, QString address) { previews << address; };
        // A pushed page is shown on its own and closes when the test finishes it.
        h.push = [this](QWidget*, LiveWithdrawPage* page) -> QCoro::Task<QVariant> {
            pushed << page;
            page->resize(420, 760);
            page->show();
            Completer<QVariant> done;
            QObject::connect(page, &LiveWithdrawPage::finished, page,
                             [done](const QVariant& v) mutable { done.complete(v); });
            QCoro::Task<QVariant> waiting = done.future();
            QVariant result = co_await std::move(waiting);
            page->deleteLater();
            co_return result;
        };
        return h;
    }
};

} // namespace livepages
