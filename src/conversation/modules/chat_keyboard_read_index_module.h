#pragma once

#include <functional>

// One more read-index trigger: a large change of the on-screen keyboard's inset while the view rests near
// the newest end. The inset reader is injected; a desktop without an on-screen keyboard reports 0, so the
// module stays quiet there.
class ChatKeyboardReadIndexModule {
public:
    struct Hooks {
        std::function<bool()> isActive;
        // Physical pixels.
        std::function<double()> keyboardInset;
        std::function<bool()> isNearBottom;
        std::function<void()> onSignificantChange;
    };

    static constexpr double threshold = 80;

    explicit ChatKeyboardReadIndexModule(Hooks hooks);

    void handleMetricsChanged();
    static bool isSignificantKeyboardChange(double current, double previous);

private:
    Hooks m_hooks;
    double m_lastInset = 0;
};
