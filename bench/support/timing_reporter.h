#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Prints the usual table, then hands each benchmark's time per iteration (in its own unit) to `summary`,
// which prints the benchmark's ratios and budgets.
class TimingReporter : public benchmark::ConsoleReporter {
public:
    using Times = std::map<std::string, double>;

    explicit TimingReporter(std::function<void(const Times&)> summary)
        : m_summary(std::move(summary)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        m_summary(m_times);
    }

private:
    std::function<void(const Times&)> m_summary;
    Times m_times;
};

// The time of `name`, 0 when it did not run.
inline double timeOf(const TimingReporter::Times& times, const std::string& name) {
    const auto it = times.find(name);
    return it == times.end() ? 0 : it->second;
}
