// A value views follow: only real changes notify, and a disposed value stays silent and keeps its last value.

#include "main/test_registry.h"
#include "utils/observable_value.h"

#include <QTest>

class ObservableValueTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void notifiesOnlyRealChanges();
    void disposedValueIgnoresWritesAndListeners();
};

void ObservableValueTest::notifiesOnlyRealChanges() {
    const ObservableValuePtr<int> value = ObservableValue<int>::create(1);
    QObject context;
    QList<int> seen;
    value->listen(&context, [&seen](int v) { seen.append(v); });
    value->setValue(1);
    value->setValue(2);
    value->setValue(2);
    value->setValue(3);
    QCOMPARE(seen, (QList<int>{2, 3}));
}

void ObservableValueTest::disposedValueIgnoresWritesAndListeners() {
    const ObservableValuePtr<QString> value = ObservableValue<QString>::create(QStringLiteral("a"));
    int calls = 0;
    {
        QObject context;
        value->listen(&context, [&calls](const QString&) { ++calls; });
        value->setValue(QStringLiteral("b"));
    }
    // The listener's context is gone: no call reaches it.
    value->setValue(QStringLiteral("c"));
    QCOMPARE(calls, 1);

    QObject context;
    value->listen(&context, [&calls](const QString&) { ++calls; });
    value->dispose();
    value->setValue(QStringLiteral("d"));
    QCOMPARE(value->value(), QStringLiteral("c"));
    QCOMPARE(calls, 1);
    QVERIFY(value->isDisposed());
}

PELORA_TEST_GUILESS_MAIN(ObservableValueTest)
#include "observable_value_test.moc"
