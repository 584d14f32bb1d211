#pragma once

#include <QObject>

#include <concepts>
#include <memory>

// The test programs hold the test classes of one area; each class registers here and the program runs the
// one named first on its command line (CTest runs each class in a process of its own).
namespace TestRegistry {

enum class Application { core, widgets };

struct Entry {
    const char* name;
    Application application;
    std::unique_ptr<QObject> (*make)();
    void (*initMain)(); // the class's own set-up before the application exists, if it has one
};

bool add(const Entry& entry);

template <typename Test> void callInitMain() {
    if constexpr (requires { Test::initMain(); }) {
        Test::initMain();
    }
}

template <typename Test> bool add(const char* name, Application application) {
    return add(Entry{name, application, [] { return std::unique_ptr<QObject>(new Test); }, &callInitMain<Test>});
}

} // namespace TestRegistry

// In place of QTEST_MAIN and QTEST_GUILESS_MAIN: the class runs under a QApplication or a QCoreApplication.
#define PELORA_TEST_MAIN(Test)                                                                               \
    [[maybe_unused]] static const bool peloraTestRegistered##Test =                                          \
        TestRegistry::add<Test>(#Test, TestRegistry::Application::widgets);
#define PELORA_TEST_GUILESS_MAIN(Test)                                                                       \
    [[maybe_unused]] static const bool peloraTestRegistered##Test =                                          \
        TestRegistry::add<Test>(#Test, TestRegistry::Application::core);
