// filterbench-sweep: times OpenCV's 2D convolution and Canny on every picture size, on the
// processor and on each OpenCL device, with statistics, a cross-check of the results, and
// JSON, CSV and charts for later analysis.
#include <iostream>
#include <string>

#include "process/opencv_log.h"
#include "process/standard_streams.h"
#include "sweep/commands/commands.h"
#include "sweep/exit_status.h"
#include "sweep/measure/round_main.h"
#include "sweep/measure/round_protocol.h"

int main(int argc, char** argv) {
  using namespace filterbench::sweep;
  // A round's argument comes last: an A/B variant's command may set how it measures before it.
  const bool round_process = argc >= 2 && std::string(argv[argc - 1]) == round_process_argument;
  if (!filterbench::prepareStandardStreams()) {
    if (!round_process) {
      say("standard output is closed, so the results would be lost. Run it with standard output open (a terminal, "
          "a file or a pipe).");
    }
    return status_failed;
  }
  filterbench::quietOpenCvLog();
  return round_process ? roundMain(argc - 2, argv + 1) : runCommandLine(argc, argv);
}
