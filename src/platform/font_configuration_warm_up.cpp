#include "platform/font_configuration_warm_up.h"

#include <fontconfig/fontconfig.h>

#include <thread>

namespace {

// Joined at exit, so the process never ends under a running load.
struct WarmUp {
    std::thread thread;
    ~WarmUp() {
        if (thread.joinable()) {
            thread.join();
        }
    }
};

} // namespace

void startFontConfigurationWarmUp() {
    static WarmUp warmUp;
    if (!warmUp.thread.joinable()) {
        warmUp.thread = std::thread([] { FcInit(); });
    }
}
