// The group voice area's one test executable: the controller's tests, then the screen's.
#include <QApplication>
#include <QTest>

#include <memory>

std::unique_ptr<QObject> makeGroupVoiceControllerTest();
std::unique_ptr<QObject> makeGroupVoiceScreenTest();

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    int failed = 0;
    for (const auto& test : {makeGroupVoiceControllerTest(), makeGroupVoiceScreenTest()}) {
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed;
}
