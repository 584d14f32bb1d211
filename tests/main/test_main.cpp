/*
 * Runs one registered test class per process. Classes register through static objects before main
 * starts; main picks one by name, builds the kind of application it asked for and returns QTest's
 * result. With no class chosen it prints the names and returns 2.
 */
#include "main/test_registry.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// Built on first use, because the registering statics of other source files run in no fixed order.
std::vector<TestRegistry::Entry>& entries() {
    static std::vector<TestRegistry::Entry> all;
    return all;
}

int listClasses(const char* program) {
    std::fprintf(stderr, "usage: %s <test class> [test functions and options]\nclasses:\n", program);
    for (const TestRegistry::Entry& entry : entries()) {
        std::fprintf(stderr, "  %s\n", entry.name);
    }
    return 2;
}

template <typename App> int run(const TestRegistry::Entry& entry, int argc, char** argv) {
    App app(argc, argv);
    if constexpr (std::is_same_v<App, QApplication>) {
        app.setAttribute(Qt::AA_Use96Dpi, true);
    }
    // Created after the application, so it is also destroyed before it.
    std::unique_ptr<QObject> test = entry.make();
    return QTest::qExec(test.get(), argc, argv);
}

} // namespace

bool TestRegistry::add(const Entry& entry) {
    entries().push_back(entry);
    return true;
}

// The class is the first argument; a program of one class also runs it without. The rest goes to QTest.
int main(int argc, char** argv) {
    const TestRegistry::Entry* chosen = nullptr;
    std::vector<char*> args{argv[0]};
    int first = 1;
    if (argc > 1) {
        for (const TestRegistry::Entry& entry : entries()) {
            if (std::strcmp(entry.name, argv[1]) == 0) {
                chosen = &entry;
                first = 2;
            }
        }
    }
    if (chosen == nullptr && entries().size() == 1) {
        chosen = &entries().front();
    }
    if (chosen == nullptr) {
        return listClasses(argv[0]);
    }
    for (int i = first; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    // Like a real argv, the array ends in a null that is not counted: "prog Name -v2" gives prog,
    // -v2, null and a count of 2.
    args.push_back(nullptr);
    int count = int(args.size()) - 1;
    chosen->initMain();
    if (chosen->application == TestRegistry::Application::widgets) {
        return run<QApplication>(*chosen, count, args.data());
    }
    return run<QCoreApplication>(*chosen, count, args.data());
}
