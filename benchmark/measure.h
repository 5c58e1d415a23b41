// The measurement both runs share: 29 passes, each timing five convolutions and five Canny calls.
#pragma once

#include <cstdint>
#include <iostream>

#include "benchmark/values.h"
#include "blocks/calls.h"
#include "console/clock.h"
#include "console/terminal.h"
#include "process/signals.h"

namespace filterbench {

constexpr const char* pass_filter_text = "Cas vypracovani ulohy 2D konvolucniho filtru:  ";
constexpr const char* pass_canny_text = "Cas vypracovani ulohy Cannyho detektoru hran: ";
constexpr const char* average_filter_text = "Prumerny cas vypracovani 2D konvolucniho filtru ";
constexpr const char* average_canny_text = "Prumerny cas vypracovani Cannyho detektoru hran ";

// Writes one report line: the text, the time in the stream's number format, " ms ".
void writeTimeLine(std::ostream& out, const char* text, double milliseconds);

// measurePasses with the clock, the key wait and the output stream given, so that tests can
// script them. Templates keep the real path free of indirect calls inside the measured blocks.
template <typename ReadClock, typename WaitForKey, typename Convolution, typename EdgeDetection>
void measurePassesWith(ReadClock read_clock, WaitForKey wait_for_key, std::ostream& out, std::int32_t own_number,
                       Convolution convolve, EdgeDetection detect_edges, double& filter_total, double& filter_avg,
                       double& canny_total, double& canny_avg) {
  const bool chosen_alone = unit_choice == own_number;
  for (int pass = 0; pass < pass_count; ++pass) {
    const std::int32_t t0 = read_clock();
    runBlock(convolve);
    const std::int32_t t1 = read_clock();
    const std::int32_t t2 = read_clock();
    runBlock(detect_edges);
    const std::int32_t t3 = read_clock();
    // The first calls may start an OpenCL compiler that takes signal handlers for itself.
    if (pass == 0) signals::reclaim();

    if (chosen_alone) {
      writeTimeLine(out, pass_filter_text, elapsedMs(t0, t1));
      writeTimeLine(out, pass_canny_text, elapsedMs(t2, t3));
    }
    filter_total += elapsedMs(t0, t1);
    canny_total += elapsedMs(t2, t3);
  }
  filter_avg = filter_total / pass_count;
  canny_avg = canny_total / pass_count;
  if (chosen_alone) {
    writeTimeLine(out, average_filter_text, filter_avg);
    writeTimeLine(out, average_canny_text, canny_avg);
    wait_for_key();
  }
}

// Times pass_count passes of `convolve` and `detect_edges` on the real clock, adds the block
// times to the totals and sets the averages. Writes every pass and the averages, then waits
// for a key, only when the user chose this run alone (`unit_choice` equals `own_number`).
template <typename Convolution, typename EdgeDetection>
void measurePasses(std::int32_t own_number, Convolution convolve, EdgeDetection detect_edges, double& filter_total,
                   double& filter_avg, double& canny_total, double& canny_avg) {
  measurePassesWith(clock, waitKey, std::cout, own_number, convolve, detect_edges, filter_total, filter_avg,
                    canny_total, canny_avg);
}

}  // namespace filterbench
