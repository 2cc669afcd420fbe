// Runs the benchmarks, then prints the ratios that matter: a hop of the analyzer against bare
// FFTs of the same size, and the tray renderer's share of one core at twenty frames a second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

class Collecting : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration)
        nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& ns = reporter.nanoseconds;
  if (ns.count("BM_AnalyzerHop") && ns.count("BM_BareFft2048"))
    std::printf("ratio analyzer/fft: %.2f\n", ns.at("BM_AnalyzerHop") / ns.at("BM_BareFft2048"));
  if (ns.count("BM_AnalyzerHop") && ns.count("BM_BareRealFft2048"))
    std::printf("ratio analyzer/real-fft: %.2f\n",
                ns.at("BM_AnalyzerHop") / ns.at("BM_BareRealFft2048"));
  if (ns.count("BM_TrayFrame"))
    std::printf("tray frame: %.1f us, %.3f %% of one core at 20 frames/s\n",
                ns.at("BM_TrayFrame") / 1e3, ns.at("BM_TrayFrame") * 20 / 1e9 * 100);
  benchmark::Shutdown();
  return 0;
}
