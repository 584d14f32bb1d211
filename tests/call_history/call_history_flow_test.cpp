// The call history after real call flows: ann's call controller and ben's raw hub client go through
// answered, unanswered and rejected calls on the local service, whose call routing writes the records;
// then the calls tab and the peer page show them to each side.

#include "call/call_rig.h"
#include "main/test_registry.h"

#include "local_service/call_history_book.h"
#include "screens/calls/call_list_tile.h"
#include "screens/calls/call_peer_detail_screen.h"
#include "screens/calls/calls_screen.h"
#include "session/common_util.h"
#include "support/run_task.h"
#include "theme/app_theme.h"
#include "widgets/member_list_item/member_row_list.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace calltest;
using testkit::kAnn;
using testkit::kBen;

namespace {

QString str(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Ann's outgoing call to ben, ringing at ben; its call id (empty when it did not ring).
QString annCallsBen(CallRig& rig, CallMediaType type) {
    TaskProbe<void> starting(rig.controller().startOutgoing(kBen, QStringLiteral("ben"), std::nullopt, type));
    if (!rig.settleUntil([&] { return starting.isDone(); }) || starting.failed()) {
        return {};
    }
    const std::optional<Json> invite = rig.benEvent(QStringLiteral("CallInvite"));
    return invite ? str((*invite)["callId"]) : QString();
}

// The controller ends a timed-out call only once the hub took its notice, which under load may take more
// steps of the manual clock than the rig's default limit.
bool idle(CallRig& rig) {
    return rig.settleUntil([&] { return rig.controller().phase() == CallPhase::idle; }, 120'000);
}

struct Row {
    QString subtitle;
    bool red = false;
};

// The tab's rows as shown: subtitle and whether it is drawn in the missed style.
QList<Row> rowsOf(CallsScreen& screen) {
    QList<Row> rows;
    const QColor error = AppTheme::current().scheme.error;
    for (const CallHistoryItem& item : screen.items()) {
        CallListTile* tile = screen.tileFor(item.id);
        if (!tile) {
            continue;
        }
        // The colour each label draws with, in the role its background gives it.
        const auto drawn = [](const QLabel* label) { return label->palette().color(label->foregroundRole()); };
        rows.append({tile->subtitleLabel()->text(),
                     drawn(tile->subtitleLabel()) == error && drawn(tile->titleLabel()) == error});
    }
    return rows;
}

QString describe(const QList<Row>& rows) {
    QStringList out;
    for (const Row& row : rows) {
        out.append(row.subtitle + (row.red ? QStringLiteral(" (red)") : QString()));
    }
    return out.join(QStringLiteral(", "));
}

CallsScreen::Hooks tabHooks(QStringList& feedback) {
    CallsScreen::Hooks hooks = CallsScreen::defaultHooks();
    hooks.push = [](const QString&) {};
    hooks.feedback = [&feedback](const QString& text) { feedback.append(text); };
    return hooks;
}

} // namespace

class CallHistoryFlowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bothSidesSeeTheirCalls();
};

void CallHistoryFlowTest::bothSidesSeeTheirCalls() {
    CallRig rig;
    QVERIFY(rig.start());
    CallController& ann = rig.controller();

    // An answered video call of 75 s, ended by ann.
    const QString answered = annCallsBen(rig, CallMediaType::video);
    QVERIFY(!answered.isEmpty());
    std::unique_ptr<LoopbackRtcEngine> benEngine = rig.benJoins(answered);
    QVERIFY(benEngine);
    // Settling moves the clock on too, by however many steps it takes: the answer and the hang-up are known
    // only to lie between these readings.
    const qint64 acceptSentMs = rig.clock().nowMs();
    QVERIFY(rig.benInvoke(QStringLiteral("SubscribeAcceptCall"), rig.benPayload(answered)));
    QVERIFY(rig.settleUntil([&] { return ann.phase() == CallPhase::inCall; }));
    const qint64 inCallMs = rig.clock().nowMs();
    rig.pass(75'000);
    const qint64 hangupStartMs = rig.clock().nowMs();
    TaskProbe<void> hangingUp(ann.hangup());
    QVERIFY(rig.settleUntil([&] { return hangingUp.isDone(); }));
    const qint64 hangupDoneMs = rig.clock().nowMs();
    QVERIFY(rig.benEvent(QStringLiteral("CallHangup")));
    QVERIFY(idle(rig));
    benEngine.reset();

    // A video call ben never answers: ann's ring times out.
    rig.pass(60'000);
    const QString unanswered = annCallsBen(rig, CallMediaType::video);
    QVERIFY(!unanswered.isEmpty());
    rig.pass(CallController::ringTimeoutMs);
    QVERIFY(rig.benEvent(QStringLiteral("CallTimeout")));
    QVERIFY(idle(rig));

    // A voice call ben rejects.
    rig.pass(60'000);
    const QString rejected = annCallsBen(rig, CallMediaType::audio);
    QVERIFY(!rejected.isEmpty());
    QVERIFY(rig.benInvoke(QStringLiteral("SubscribeRejectCall"), rig.benPayload(rejected)));
    QVERIFY(idle(rig));

    // Six records, one per party and call; the answered one lasted from the answer to the hang-up.
    const auto& records = rig.fixture.service().callHistory().records();
    QCOMPARE(records.size(), size_t(6));
    const qint64 talked = records[0].durationSeconds;
    QVERIFY2(talked >= (hangupStartMs - inCallMs) / 1000 && talked <= (hangupDoneMs - acceptSentMs) / 1000 + 1,
             qPrintable(QString::number(talked)));

    QStringList feedback;
    QWidget window;
    window.resize(420, 640);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* annTab = new CallsScreen(tabHooks(feedback));
    column->addWidget(annTab);
    window.show();
    QVERIFY(rig.settleUntil([&] { return !annTab->isLoading(); }));
    QCOMPARE(annTab->bodyState(), QStringLiteral("rows"));
    QList<Row> rows = rowsOf(*annTab);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(describe(rows), QStringLiteral("对方已拒接 (red), 未接通视频通话 (red), 呼出视频通话"));

    // The peer page lists every call with ben, with the answered call's duration.
    auto* peerPage = new CallPeerDetailScreen(kBen);
    column->addWidget(peerPage);
    QVERIFY(rig.settleUntil([&] { return !peerPage->isLoading(); }));
    QCOMPARE(peerPage->bodyState(), QStringLiteral("content"));
    QCOMPARE(peerPage->titleText(), QStringLiteral("Nick ben"));
    QCOMPARE(peerPage->calls().size(), 3);
    QCOMPARE(CallPeerDetailScreen::callSubtitle(peerPage->calls()[2]),
             CommonUtil::formatChatListTime(peerPage->calls()[2].startedAt) + QStringLiteral(" · ") +
                 CallPeerDetailScreen::formatDuration(talked));
    QVERIFY(!CallPeerDetailScreen::callSubtitle(peerPage->calls()[0]).contains(QStringLiteral(" · ")));
    delete peerPage;

    // A tap calls ben back with the row's media type.
    QTest::mouseClick(annTab->tileFor(annTab->items()[0].id)->content(), Qt::LeftButton, {}, QPoint(120, 30));
    const std::optional<Json> again = rig.benEvent(QStringLiteral("CallInvite"));
    QVERIFY(again);
    QCOMPARE(str((*again)["mediaType"]), QStringLiteral("audio"));
    QVERIFY(rig.benInvoke(QStringLiteral("SubscribeRejectCall"), rig.benPayload(str((*again)["callId"]))));
    QVERIFY(idle(rig));
    QVERIFY(feedback.isEmpty());
    delete annTab;

    // Ben's side of the same calls.
    QVERIFY(rig.fixture.signIn(QStringLiteral("ben")));
    auto* benTab = new CallsScreen(tabHooks(feedback));
    column->addWidget(benTab);
    QVERIFY(rig.settleUntil([&] { return !benTab->isLoading(); }));
    rows = rowsOf(*benTab);
    QCOMPARE(describe(rows), QStringLiteral("未接语音通话 (red), 未接语音通话 (red), 未接视频通话 (red), 呼入视频通话"));
}

PELORA_TEST_MAIN(CallHistoryFlowTest)
#include "call_history_flow_test.moc"
