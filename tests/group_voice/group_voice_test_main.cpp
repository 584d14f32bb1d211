// The group voice area's one test executable: the controller's tests, then the screen's. Functions named on
// the command line run in the class that has them.
#include <QApplication>
#include <QMetaMethod>
#include <QTest>

#include <memory>
#include <vector>

// Runs both test objects one after the other under a single QApplication and returns the sum of
// their failures, so zero means that both passed. Functions named on the command line are looked
// up in the objects' meta-objects. Each object then gets its own argument list, and is skipped
// when functions were named but none of them is its own.
std::unique_ptr<QObject> makeGroupVoiceControllerTest();
std::unique_ptr<QObject> makeGroupVoiceScreenTest();

namespace {

bool hasSlot(const QObject& test, const QByteArray& function) {
    const QMetaObject* meta = test.metaObject();
    // Starting at methodOffset() leaves out inherited methods, so a name like deleteLater is not
    // taken for a test.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).name() == function) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    std::vector<std::unique_ptr<QObject>> tests;
    tests.push_back(makeGroupVoiceControllerTest());
    tests.push_back(makeGroupVoiceScreenTest());
    int failed = 0;
    const auto slotOfAny = [&tests](const QByteArray& function) {
        for (const auto& test : tests) {
            if (hasSlot(*test, function)) {
                return true;
            }
        }
        return false;
    };
    for (const auto& test : tests) {
        std::vector<char*> args{argv[0]};
        bool named = false;
        bool mine = false;
        for (int i = 1; i < argc; ++i) {
            // A data row may follow the name: "pin:row" is looked up as "pin" but passed on whole.
            const QByteArray function = QByteArray(argv[i]).split(':').value(0);
            // Options go to each object that runs. So does a name that neither has, which leaves
            // it to QTest to report it.
            if (argv[i][0] == '-' || !slotOfAny(function)) {
                args.push_back(argv[i]);
                continue;
            }
            named = true;
            if (hasSlot(*test, function)) {
                mine = true;
                args.push_back(argv[i]);
            }
        }
        if (named && !mine) {
            continue;
        }
        failed += QTest::qExec(test.get(), int(args.size()), args.data());
    }
    return failed;
}
