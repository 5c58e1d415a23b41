// The compute-unit menu: the CPU run, the GPU run, or both and the comparison report.
#include "console/unit_menu.h"

#include <iomanip>
#include <iostream>
#include <string>

#include "benchmark/cpu_run.h"
#include "benchmark/gpu_run.h"
#include "benchmark/values.h"
#include "console/image_menu.h"
#include "console/menu.h"
#include "console/terminal.h"
#include "gpu/gpu.h"
#include "process/failure.h"

namespace filterbench {
namespace {

// Asks which unit to measure, runs the CPU benchmark, the GPU benchmark or both, and prints the
// comparison. The runs leave their averages in program-wide values that writeComparisonReport
// reads, so the report has meaning only after both have finished. Choices that use the device pass
// the device and memory checks before any measuring, so a comparison does not spend its CPU run
// first and then get refused by them.
void showUnitMenu() {
  clearScreen();
  std::cout << "Zmacknete cislo pro vybrani vypocetni jednotky : " << std::endl;
  std::cout << "1) CPU " << std::endl;
  std::cout << "2) GPU" << std::endl;
  std::cout << "3) Porovnani CPU vs GPU" << std::endl;
}

void runCpu() { runStep("mereni na CPU", runCpuBenchmark); }
void runGpu() { runStep("mereni na GPU", runGpuBenchmark); }

// Rounds up to whole units of 1048576 bytes: 1 byte gives 1 MB and 1048577 bytes give 2 MB.
std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

// Refuses a GPU run that would not fit, before anything runs: on exhausted memory some
// OpenCL drivers abort the process inside a call.
void requireGpuMemory() {
  const gpu::MemoryCheck check = gpu::checkRunMemory(static_cast<std::uint64_t>(src.total() * src.elemSize()));
  if (check.limit == gpu::MemoryCheck::fits) return;
  const char* what = check.limit == gpu::MemoryCheck::device_memory    ? "pamet grafickeho zarizeni"
                     : check.limit == gpu::MemoryCheck::largest_buffer ? "nejvetsi blok pameti grafickeho zarizeni"
                                                                       : "limit adresniho prostoru procesu (ulimit -v)";
  throw Failure("Nedostatek pameti pro mereni na GPU: beh potrebuje asi " + megabytes(check.needed) + ", ale " + what +
                " je " + megabytes(check.available) +
                ". Zvolte mensi obrazek, zvyste limit nebo uvolnete pamet a spustte program znovu.");
}

void compareUnits() {
  runCpu();
  runGpu();
  clearScreen();
  writeComparisonReport(std::cout);
}

}  // namespace

void writeComparisonReport(std::ostream& out) {
  out << "CPU cas vypracovani byl...... 2D: " << cpu_filter_avg << " ms   Canny....." << cpu_canny_avg << " ms "
      << std::endl;
  out << "GPU cas vypracovani byl...... 2D: " << gpu_filter_avg << " ms      Canny....." << gpu_canny_avg << " ms "
      << std::endl;
  out << std::string(80, '-') << std::endl;
  // CPU time over GPU time: 30 ms against 10 ms prints as 3.00x, and a value below 1 means the GPU
  // was slower.
  double canny_speedup = cpu_canny_avg / gpu_canny_avg;
  double filter_speedup = cpu_filter_avg / gpu_filter_avg;
  // Both settings stay on the stream, so they come after the averages, which print in the format
  // the stream already had.
  out << std::setprecision(2) << std::fixed;
  out << "Zrychleni GPU oproti CPU bylo...... 2D: " << filter_speedup << "x  Canny....." << canny_speedup << "x "
      << std::endl;
}

void selectComputeUnit() {
  askForChoice(showUnitMenu, unit_choice, comparison_number);
  if (unit_choice != cpu_run_number) {
    gpu::requireDevice();
    requireGpuMemory();
  }
  switch (unit_choice) {
    case cpu_run_number:
      runCpu();
      break;
    case gpu_run_number:
      runGpu();
      break;
    case comparison_number:
      compareUnits();
      break;
  }
}

}  // namespace filterbench
