#pragma once
// A console reporter that also keeps every run's figures, so that a
// benchmark can print its ratios against the reference run beside it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

class FiguresReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double time = 0;  // per iteration, in the benchmark's own time unit
    std::map<std::string, double> counters;

    double counter(const std::string& name) const {
      auto found = counters.find(name);
      return found == counters.end() ? 0.0 : found->second;
    }
  };

  // Colours only on a terminal; a log keeps plain text.
  FiguresReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      Figures figures{run.GetAdjustedRealTime(), {}};
      for (const auto& [name, counter] : run.counters) {
        figures.counters[name] = counter.value;
      }
      // Kept under the function's name alone: the options written after it
      // (min_time, iterations, manual_time) are no part of what is compared.
      m_figures[run.run_name.function_name] = figures;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Null when the run did not take place (a filter or a skip left it out).
  const Figures* find(const std::string& function) const {
    auto found = m_figures.find(function);
    return found == m_figures.end() ? nullptr : &found->second;
  }

  // Calls `print(ours, reference)` when both runs took place.
  template <class Print>
  void withPair(const std::string& ours, const std::string& reference, Print print) const {
    const Figures* a = find(ours);
    const Figures* b = find(reference);
    if (a && b && b->time > 0) {
      print(*a, *b);
    }
  }

 private:
  std::map<std::string, Figures> m_figures;
};
