#!/usr/bin/env python3
"""Measures filterbench itself and writes a Markdown table: fidelity of the averages it
reports against Google Benchmark, time spent outside the measured blocks, peak memory against
the floor that OpenCV and the OpenCL driver set, and time from start to the first menu.

Also measures filterbench-sweep: its medians against the same Google Benchmark blocks, its
default sweep's wall time against the five interactive comparisons, and whether its figures and
verdicts hold on a re-run (A/A) and catch a real difference (A/B).

Also measures the store of sweeps: what storing adds to a sweep, how the store grows, how quickly
it answers with a thousand sweeps, and whether a history finds a step and only a step.

Usage: measure.py ROOT [--only sweep|history] (bench/run.sh builds everything first and picks
the OpenCL device). With --only, only those sections of RESULTS.md are measured anew."""

import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import (BLOCKS, BUILD, HISTORY_HEADING, LARGE_PICTURES, PICTURES, PROGRAM, ROOT, ROUNDS, SWEEP_HEADING,  # noqa: E402
                    divided, google_benchmark_blocks, log, machine, overhead_steps, program_comparison,
                    resident_mb_at_first_menu, run_measured, time_to_first_menu, verdict)
from history_sections import history_section  # noqa: E402
from sweep_sections import sweep_section  # noqa: E402


def replace_history_section(table, section):
    """RESULTS.md with its history section (before the sweep's) replaced by `section`."""
    if "\n" + HISTORY_HEADING + "\n" in table:
        before = table.split("\n" + HISTORY_HEADING + "\n")[0].rstrip("\n")
    else:
        before = table.split("\n" + SWEEP_HEADING + "\n")[0].rstrip("\n")
    after = "\n" + SWEEP_HEADING + "\n" + table.split("\n" + SWEEP_HEADING + "\n", 1)[1] \
        if "\n" + SWEEP_HEADING + "\n" in table else ""
    return before + "\n\n" + "\n".join(section) + "\n" + after


def replace_sweep_section(table, section):
    """RESULTS.md with its sweep section replaced by `section`, or `section` appended."""
    before = table.split("\n" + SWEEP_HEADING + "\n")[0].rstrip("\n")
    return before + "\n\n" + "\n".join(section) + "\n"


def rewrite_section(replace, section):
    """Measures one section anew into RESULTS.md, the others kept as they are."""
    results_path = os.path.join(ROOT, "bench", "RESULTS.md")
    with open(results_path) as results:
        table = replace(results.read(), section())
    print(table, end="")
    with open(results_path, "w") as results:
        results.write(table)


def main():
    if os.path.realpath(sys.argv[1]) != os.path.realpath(ROOT):
        sys.exit(f"measure.py measures the project it is in ({ROOT}), not {sys.argv[1]}")
    only = sys.argv[2:]
    if only not in ([], ["--only", "sweep"], ["--only", "history"]):
        sys.exit("usage: measure.py ROOT [--only sweep|history]")
    if only == ["--only", "history"]:
        rewrite_section(replace_history_section, history_section)
        return
    if only == ["--only", "sweep"]:
        rewrite_section(replace_sweep_section, sweep_section)
        return
    model, cores, device = machine()
    steps = overhead_steps("Planeta.jpg")

    # The machine is shared: other work comes and goes within seconds. Each side is measured
    # in ROUNDS interleaved rounds and its least disturbed figure, the lowest, is compared.
    program_rounds = []
    independent_rounds = []
    planeta_runs = []
    for round_number in range(ROUNDS):
        averages = {}
        blocks = {}
        for name, number, _ in LARGE_PICTURES:
            # One process per picture on both sides, so that each starts from the same history:
            # device selection, one picture read, then its blocks.
            log(f"round {round_number + 1} of {ROUNDS}, {name}: the program's comparison, then Google Benchmark ...")
            averages[name], wall, peak = program_comparison(number)
            if name == "Planeta.jpg":
                planeta_runs.append((wall, peak, averages[name]))
            blocks.update(google_benchmark_blocks(name))
        program_rounds.append(averages)
        independent_rounds.append(blocks)
    program = {name: {block: min(r[name][block] for r in program_rounds) for block in BLOCKS}
               for name, _, _ in LARGE_PICTURES}
    independent = {key: min(r[key] for r in independent_rounds) for key in independent_rounds[0]}

    log("memory floor ...")
    _, _, floor_peak = run_measured([os.path.join(BUILD, "bench", "memory_floor"),
                                     os.path.join(PICTURES, "Planeta.jpg")])
    menu_resident = resident_mb_at_first_menu()

    log("start-up ...")
    for _ in range(3):
        time_to_first_menu()  # warm the file cache
    startups = [time_to_first_menu() for _ in range(20)]
    start_ms = statistics.median(startups)

    # With no input the program starts, selects the device, shows the menu and ends.
    process_start_ms = statistics.median(run_measured([PROGRAM], may_fail=True)[1] * 1000 for _ in range(5))

    lines = []
    add = lines.append
    add("# filterbench benchmark")
    add("")
    add(f"Machine: {model}, {cores} cores. OpenCL device: {device}. "
        f"OpenCV {steps['opencv_version']}. "
        f"`OPENCV_OPENCL_DEVICE={os.environ.get('OPENCV_OPENCL_DEVICE', '')}`.")
    add("")
    add("Without a GPU the \"GPU\" figures are those of PoCL, OpenCL on the processor.")
    add("")
    add("## Fidelity: the program's averages against Google Benchmark (target: ratio 0.9 to 1.1)")
    add("")
    add("Each figure is the time of one block of five calls, in milliseconds, averaged over 29 "
        "blocks; the GPU blocks are finished on the device. The program measures each block in "
        "whole milliseconds, Google Benchmark in nanoseconds, and its benchmarks run the other "
        "block of each pass untimed, into the same output picture, as the program does. The program "
        "runs one process per picture; Google Benchmark one per picture and block, since a block "
        "timed after another benchmark's passes meets a warmed-up heap (measured: Canny on "
        "1920x1024 took 56 ms warm against 64 ms in a fresh process, as in the program). The "
        f"machine is shared and its load changes within seconds: each side was measured in {ROUNDS} "
        "interleaved rounds, and the lowest average of each side is shown; the spread is the "
        "largest over the lowest average of that side.")
    add("")
    add("| Picture | Block | Program (ms) | spread | Google Benchmark (ms) | spread | Ratio | Target |")
    add("|---|---|---:|---:|---:|---:|---:|---|")
    for name, _, size in LARGE_PICTURES:
        for block in BLOCKS:
            ours = program[name][block]
            theirs = independent[(name, block)]
            ratio = divided(ours, theirs)
            our_spread = divided(max(r[name][block] for r in program_rounds), ours)
            their_spread = divided(max(r[(name, block)] for r in independent_rounds), theirs)
            add(f"| {size} | {block} | {ours:.2f} | {our_spread:.2f} | {theirs:.2f} | {their_spread:.2f} | "
                f"{ratio:.3f} | {verdict(0.9 <= ratio <= 1.1)} |")
    add("")

    # The run with the largest share outside its blocks is shown.
    def outside_share(run):
        wall, _, averages = run
        return divided(wall - 29 * sum(averages.values()) / 1000, wall)
    planeta_wall, _, planeta_averages = max(planeta_runs, key=outside_share)
    planeta_peak = max(peak for _, peak, _ in planeta_runs)
    blocks_s = 29 * sum(planeta_averages.values()) / 1000
    outside_s = planeta_wall - blocks_s
    share = divided(outside_s, planeta_wall)
    add("## Overhead: the comparison on 7680x4320 (target: outside the blocks at most 2% of the wall time)")
    add("")
    add(f"Of the {ROUNDS} runs, the one with the largest share outside its blocks. The steps "
        "below are timed one by one in a separate run (`bench/overhead_steps`), so the rest is an "
        "estimate and can come out slightly negative.")
    add("")
    add("| Part | Seconds |")
    add("|---|---:|")
    add(f"| whole process, wall time | {planeta_wall:.2f} |")
    add(f"| inside the measured blocks (29 x the four averages) | {blocks_s:.2f} |")
    add(f"| outside the blocks | {outside_s:.2f} ({share:.2%}, {verdict(share <= 0.02)}) |")
    add(f"| of which: process start, device selection and first menu | {process_start_ms / 1000:.2f} |")
    add(f"| of which: picture decoding | {float(steps['picture_decoding']) / 1000:.2f} |")
    add(f"| of which: upload to the device | {float(steps['upload']) / 1000:.2f} |")
    add(f"| of which: release of the device pictures | {float(steps['release']) / 1000:.2f} |")
    rest = outside_s - (process_start_ms + float(steps['picture_decoding']) + float(steps['upload'])
                        + float(steps['release'])) / 1000
    add(f"| of which: the rest (screens, the time between blocks, exit) | {rest:.2f} |")
    add("")

    pictures_mb = 4 * 7680 * 4320 / 1e6
    ratio = divided(planeta_peak, floor_peak)
    add("## Memory: the comparison on 7680x4320 (target: at most 1.1 x the floor)")
    add("")
    add("| Measure | MB |")
    add("|---|---:|")
    add(f"| program's peak resident memory (the higher of {ROUNDS} runs) | {planeta_peak:.1f} |")
    add(f"| floor: the same calls in a minimal program | {floor_peak:.1f} |")
    add(f"| ratio | {ratio:.3f} ({verdict(ratio <= 1.1)}) |")
    add(f"| the pictures themselves: source, output and their two device copies (4 x 33.2 MB) | {pictures_mb:.1f} |")
    add(f"| program's resident memory at the first menu | {menu_resident:.1f} |")
    add("")
    add("## Start-up: from start to the complete first menu on a terminal (target: at most 150 ms)")
    add("")
    add(f"Median of 20 runs: {start_ms:.1f} ms ({verdict(start_ms <= 150)}); fastest {min(startups):.1f} ms, "
        f"slowest {max(startups):.1f} ms. Device selection alone: {float(steps['device_selection']):.1f} ms.")

    table = replace_sweep_section("\n".join(lines), sweep_section())
    table = replace_history_section(table, history_section())
    print(table, end="")
    with open(os.path.join(ROOT, "bench", "RESULTS.md"), "w") as results:
        results.write(table)


if __name__ == "__main__":
    main()
