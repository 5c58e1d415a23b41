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

import json
import math
import os
import random
import shutil
import tempfile
import pty
import re
import statistics
import subprocess
import sys
import time

ROOT = sys.argv[1]
ONLY_SWEEP = sys.argv[2:] == ["--only", "sweep"]
ONLY_HISTORY = sys.argv[2:] == ["--only", "history"]
HISTORY_HEADING = "## History"
BUILD = os.path.join(ROOT, "build")
SWEEP = os.path.join(BUILD, "filterbench-sweep")
ALL_PICTURES = ["Slunce.jpg", "Hotel.jpg", "Zatisi.jpg", "Dum.jpg", "Planeta.jpg"]
SWEEP_HEADING = "## Sweep"
REPEATABILITY_HEADING = "## Repeatability"
PICTURES = os.path.join(ROOT, "pictures")
PROGRAM = os.path.join(BUILD, "filterbench")
LAST_MENU_LINE = b"5) Nacist obrazek 7680x4320"
LARGE_PICTURES = [("Zatisi.jpg", 3, "1920x1024"), ("Dum.jpg", 4, "3840x2160"), ("Planeta.jpg", 5, "7680x4320")]
BLOCKS = ["cpu_filter", "cpu_canny", "gpu_filter", "gpu_canny"]
ROUNDS = int(os.environ.get("FILTERBENCH_BENCH_ROUNDS", "2"))
# The default sweep's precision bought with less and with more time than it takes.
PRECISION_BUDGETS = [("less time", ["--rounds", "5", "--max-rounds", "12", "--max-time", "10"]),
                     ("more time", ["--rounds", "15", "--max-rounds", "80", "--max-time", "90"])]
NUMBER = r"([-+0-9.einf]+)"
# The history's step rule: sets of re-sampled sweeps, and real default sweeps back to back.
RESAMPLED_SETS = 5
REAL_SWEEPS = int(os.environ.get("FILTERBENCH_BENCH_HISTORY_SWEEPS", "8"))


def log(message):
    print(message, file=sys.stderr, flush=True)


def run_measured(command, stdin_text=b"", may_fail=False):
    """Runs a command without a terminal; returns stdout, wall seconds and peak resident MB."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=PICTURES, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    process.stdin.write(stdin_text)
    process.stdin.close()
    out = process.stdout.read()
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0 and not may_fail:
        raise SystemExit(f"{command} failed: {err.decode(errors='replace')}")
    return out.decode(), wall, usage.ru_maxrss / 1024.0


def program_comparison(menu_number):
    out, wall, peak_mb = run_measured([PROGRAM], f"{menu_number}\n3\n".encode())
    cpu = re.search(r"CPU cas vypracovani byl\.{6} 2D: " + NUMBER + r" ms   Canny\.{5}" + NUMBER, out)
    gpu = re.search(r"GPU cas vypracovani byl\.{6} 2D: " + NUMBER + r" ms      Canny\.{5}" + NUMBER, out)
    averages = dict(zip(BLOCKS, map(float, cpu.groups() + gpu.groups())))
    return averages, wall, peak_mb


def google_benchmark_blocks(name):
    """Each block in a process of its own: a block timed after another benchmark's 29 passes
    would meet a warmed-up heap that the program's first passes do not have."""
    results = {}
    for block in BLOCKS:
        out, _, _ = run_measured([os.path.join(BUILD, "bench", "blocks_bench"), PICTURES, name,
                                  f"--benchmark_filter=^{block}/", "--benchmark_format=json"])
        for entry in json.loads(out)["benchmarks"]:
            assert entry["time_unit"] == "ms"
            results[(name, block)] = entry["real_time"]
    return results


def overhead_steps(picture):
    out, _, _ = run_measured([os.path.join(BUILD, "bench", "overhead_steps"), os.path.join(PICTURES, picture)])
    return {name: value for name, value in (line.split(" ", 1) for line in out.splitlines())}


def time_to_first_menu():
    """Milliseconds from starting the program on a terminal until its first menu is complete."""
    master, slave = pty.openpty()
    start = time.perf_counter()
    process = subprocess.Popen([PROGRAM], cwd=PICTURES, stdin=slave, stdout=slave, stderr=slave,
                               start_new_session=True)
    os.close(slave)
    seen = b""
    while LAST_MENU_LINE not in seen:
        seen += os.read(master, 4096)
    elapsed = (time.perf_counter() - start) * 1000
    process.kill()
    process.wait()
    os.close(master)
    return elapsed


def resident_mb_at_first_menu():
    process = subprocess.Popen([PROGRAM], cwd=PICTURES, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    seen = b""
    while LAST_MENU_LINE not in seen:
        seen += os.read(process.stdout.fileno(), 4096)
    with open(f"/proc/{process.pid}/status") as status:
        resident_kb = int(re.search(r"VmRSS:\s+(\d+) kB", status.read()).group(1))
    process.kill()
    process.wait()
    return resident_kb / 1024.0


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as cpuinfo:
        found = re.search(r"model name\s*:\s*(.*)", cpuinfo.read())
        if found:
            model = found.group(1).strip()
    device = subprocess.run([os.path.join(BUILD, "has_opencl_gpu")], capture_output=True, text=True).stdout.strip()
    return model, os.cpu_count(), device


def divided(numerator, denominator):
    return numerator / denominator if denominator else float("nan")


def verdict(met):
    return "met" if met else "**missed**"


def run_sweep(results_json, chart=None, more=()):
    """One sweep with the default settings (and `more`); its wall seconds and its results."""
    start = time.perf_counter()
    command = [SWEEP, "--quiet", "--json", results_json] + (["--chart", chart] if chart else []) + list(more)
    status = subprocess.run(command, cwd=ROOT, stdout=subprocess.DEVNULL).returncode
    wall = time.perf_counter() - start
    if status not in (0, 3):  # 3: a device result differs, which the section reports
        raise SystemExit(f"the sweep failed with status {status}")
    with open(results_json) as file:
        return wall, status, json.load(file)


def compare(first_json, second_json, comparison_json):
    subprocess.run([SWEEP, "compare", first_json, second_json, "--json", comparison_json], cwd=ROOT,
                   stdout=subprocess.DEVNULL, check=True)
    with open(comparison_json) as file:
        return json.load(file)


def cell_key(cell):
    return (cell["picture"], cell["device"], cell["operation"])


def medians_inside(first, second, field="median_rerun_ns"):
    """How many of the second sweep's medians lie inside the first's 95% intervals of one kind,
    and the cells outside them."""
    others = {cell_key(c): c for c in second["cells"]}
    inside, outside = [], []
    for cell in first["cells"]:
        other = others.get(cell_key(cell))
        interval = cell[field]
        if other is not None:
            holds = interval is not None and interval["low"] <= other["median_ns"] <= interval["high"]
            inside.append(holds)
            if not holds:
                outside.append(f"{cell['size']} {cell['device'] or cell['unit']} {cell['operation']} "
                               f"({other['median_ns'] / cell['median_ns'] - 1:+.1%})")
    return sum(inside), len(inside), outside


def speedups_inside(first, second, field="rerun"):
    others = {(s["picture"], s["device"], s["operation"]): s for s in second["speedups"]}
    inside = [s[field] is not None and s[field]["low"] <= others[(s["picture"], s["device"], s["operation"])]["speedup"]
              <= s[field]["high"] for s in first["speedups"]]
    return sum(inside), len(inside)


def memcpy_rate(picture_bytes):
    out, _, _ = run_measured([os.path.join(BUILD, "bench", "memcpy_rate"), str(picture_bytes)])
    return float(out)


def sweep_section():
    """The default sweep against the Google Benchmark blocks and against the five comparisons,
    and how well its figures hold on a re-run. Two default sweeps back to back (A/A), the Google
    Benchmark blocks twice, then one with --threads 1 (A/B), the comparisons and memcpy."""
    results_json = os.path.join(ROOT, "docs", "sweep.json")
    chart = os.path.join(ROOT, "docs", "sweep-chart.png")
    os.makedirs(os.path.dirname(results_json), exist_ok=True)
    scratch = os.path.join(BUILD, "bench", "repeatability")
    os.makedirs(scratch, exist_ok=True)
    first_json, second_json, threads_json = (os.path.join(scratch, n) for n in ("a1.json", "a2.json", "b.json"))
    sweeps = []
    independent_rounds = []
    for number, path in enumerate([first_json, second_json], start=1):
        log(f"A/A: default sweep {number} of 2 ...")
        sweeps.append(run_sweep(path))
    for number in (1, 2):
        blocks = {}
        for name, _, _ in LARGE_PICTURES:
            log(f"Google Benchmark {number} of 2, {name} ...")
            blocks.update(google_benchmark_blocks(name))
        independent_rounds.append(blocks)
    log("A/B: the default sweep with --threads 1 ...")
    run_sweep(threads_json, more=["--threads", "1"])
    log("the default sweep kept in docs/ ...")
    kept_wall, status, kept = run_sweep(results_json, chart)
    budget_runs = []
    for name, options in PRECISION_BUDGETS:
        log(f"the sweep with the budget of {name} ...")
        wall, _, results = run_sweep(os.path.join(scratch, f"budget-{name.replace(' ', '-')}.json"), more=options)
        budget_runs.append((name, " ".join(options), wall, results))
    independent = {key: min(r[key] for r in independent_rounds) for key in independent_rounds[0]}

    comparison_walls = []
    for number, name in enumerate(ALL_PICTURES, start=1):
        log(f"the interactive comparison of {name} ...")
        comparison_walls.append(program_comparison(number)[1])
    rates = {}
    for cell in kept["cells"]:
        if cell["operation"] == "upload":
            pixels = round(cell["megapixels"] * 1e6)
            rates[cell["picture"]] = (cell["size"], pixels, memcpy_rate(pixels))

    block_names = {"filter2d": "filter", "canny": "canny"}

    def cells_of(results):
        return {(c["picture"], c["unit"] + "_" + block_names[c["operation"]]): c
                for c in results["cells"] if c["operation"] in block_names}
    # Per block, the sweep whose median was lowest, as Google Benchmark's lowest is taken.
    cells = {}
    for _, _, results in sweeps:
        for key, cell in cells_of(results).items():
            if key not in cells or cell["median_ns"] < cells[key]["median_ns"]:
                cells[key] = cell
    lines = [SWEEP_HEADING, ""]
    add = lines.append
    add("The default sweep (`build/filterbench-sweep`: five pictures, both units, both operations, 10 to 30 "
        "rounds of fresh processes until each cell's interval is within +-5%, at most 30 s a cell), measured in "
        "the same run as the references below. The JSON and chart in `docs/` come from one more default sweep.")
    add("")
    add("### Sweep medians against Google Benchmark (target: ratio 0.9 to 1.1 from 1920x1024 up)")
    add("")
    add("Milliseconds per block of five calls: the lower of the two A/A sweeps' medians against the lower of two "
        "Google Benchmark means of 29 blocks, each in a fresh process, with the same allocator setting.")
    add("")
    add("| Picture | Block | Sweep median (ms) | 95% CI | Google Benchmark (ms) | Ratio | Target |")
    add("|---|---|---:|---:|---:|---:|---|")
    met = 0
    for name, _, size in LARGE_PICTURES:
        for block in BLOCKS:
            cell = cells[(name, block)]
            ours = cell["median_ns"] / 1e6
            theirs = independent[(name, block)]
            ratio = divided(ours, theirs)
            interval = cell["median_ci_ns"]
            half = (f"+-{100 * max(cell['median_ns'] - interval['low'], interval['high'] - cell['median_ns']) / cell['median_ns']:.1f}%"
                    if interval else "n/a")
            met += 0.9 <= ratio <= 1.1
            add(f"| {size} | {block} | {ours:.2f} | {half} | {theirs:.2f} | {ratio:.3f} | "
                f"{verdict(0.9 <= ratio <= 1.1)} |")
    add("")
    add(f"{met} of {len(LARGE_PICTURES) * len(BLOCKS)} blocks within 0.9 to 1.1.")
    add("")
    total_comparisons = sum(comparison_walls)
    sweep_walls = [wall for wall, _, _ in sweeps] + [kept_wall]
    share = divided(max(sweep_walls), total_comparisons)
    add("### Wall time: the default sweep against the five interactive comparisons (target: at most half)")
    add("")
    add("| Run | Seconds |")
    add("|---|---:|")
    for name, wall in zip(ALL_PICTURES, comparison_walls):
        add(f"| interactive comparison, {name} | {wall:.1f} |")
    add(f"| the five comparisons together | {total_comparisons:.1f} |")
    add(f"| the default sweep, the longest of three | {max(sweep_walls):.1f} |")
    add(f"| sweep / comparisons | {share:.2f} ({verdict(share <= 0.5)}) |")
    add("")
    reasons = {}
    for cell in kept["cells"]:
        reasons[cell["stopped_by"]] = reasons.get(cell["stopped_by"], 0) + 1
    add("Why the kept sweep's cells stopped: " + ", ".join(f"{reason} {count}" for reason, count in sorted(reasons.items()))
        + f"; unstable cells: {sum(1 for c in kept['cells'] if c['unstable'])} of {len(kept['cells'])}.")
    add("")
    disagreements = [c for c in kept["cross_checks"] if not c["agrees"]]
    add(f"Cross-check: {len(kept['cross_checks']) - len(disagreements)} of {len(kept['cross_checks'])} device "
        f"results agree with the processor's (sweep status {status}).")
    add("")

    first, second = sweeps[0][2], sweeps[1][2]
    inside, total, outside = medians_inside(first, second)
    ci_inside, _, _ = medians_inside(first, second, "median_ci_ns")
    speed_inside, speed_total = speedups_inside(first, second)
    aa = compare(first_json, second_json, os.path.join(scratch, "aa.json"))
    verdicts = [cell["versus_first"][0]["verdict"] for cell in aa["cells"]]
    same = verdicts.count("same within noise")
    ab = compare(first_json, threads_json, os.path.join(scratch, "ab.json"))
    add(REPEATABILITY_HEADING)
    add("")
    add("Two default sweeps back to back (A/A), same build, nothing changed in between; then one with "
        "`--threads 1` (A/B), whose processor Canny is truly slower.")
    add("")
    add("| Check | Result | Target |")
    add("|---|---:|---|")
    add(f"| A/A: sweep 2's medians inside sweep 1's 95% re-run intervals | {inside} of {total} "
        f"({divided(inside, total):.0%}) | at least 90%: {verdict(divided(inside, total) >= 0.9)} |")
    add(f"| A/A: the same inside sweep 1's 95% confidence intervals, for comparison | {ci_inside} of {total} "
        f"({divided(ci_inside, total):.0%}) | |")
    add(f"| A/A: sweep 2's speed-ups inside sweep 1's 95% re-run intervals | {speed_inside} of {speed_total} | |")
    add(f"| A/A: `compare` says \"same within noise\" | {same} of {len(verdicts)} ({divided(same, len(verdicts)):.0%}) | "
        f"at least 95%: {verdict(divided(same, len(verdicts)) >= 0.95)} |")
    canny_rows = [cell for cell in ab["cells"] if cell["unit"] == "cpu" and cell["operation"] == "canny"]
    slower = sum(1 for cell in canny_rows if cell["versus_first"][0]["verdict"] == "slower")
    add(f"| A/B: `compare` calls the processor Canny cells slower with `--threads 1` | {slower} of {len(canny_rows)} | "
        f"all: {verdict(slower == len(canny_rows))} |")
    add("")
    add("A/B ratios of the processor Canny cells (`--threads 1` over the default):")
    add("")
    add("| Picture | Ratio | 95% CI | Verdict |")
    add("|---|---:|---:|---|")
    for cell in canny_rows:
        versus = cell["versus_first"][0]
        add(f"| {cell['size']} | {versus['ratio']:.2f} | {versus['ci']['low']:.2f} to {versus['ci']['high']:.2f} | "
            f"{versus['verdict']} |")
    add("")
    if outside:
        add("A/A medians outside sweep 1's re-run intervals (sweep 2 against sweep 1): " + "; ".join(outside) + ".")
        add("")
    other = [c for c in aa["cells"] if c["versus_first"][0]["verdict"] != "same within noise"]
    if other:
        add("A/A cells not called the same: " + "; ".join(
            f"{c['size']} {c['device'] or c['unit']} {c['operation']} {c['versus_first'][0]['ratio']:.3f} "
            f"{c['versus_first'][0]['verdict']}" for c in other) + ".")
        add("")
    add("### Transfers against memcpy")
    add("")
    add("The kept sweep's upload and download (one transfer of the grey picture) against this machine's memcpy "
        "of the same bytes into a buffer already touched (median of 29), the limit for a device that shares the "
        "host's memory, as PoCL does.")
    add("")
    add("| Picture | Bytes | Upload MB/s | Download MB/s | memcpy MB/s | Upload / memcpy | Download / memcpy |")
    add("|---|---:|---:|---:|---:|---:|---:|")
    for cell in kept["cells"]:
        if cell["operation"] != "upload":
            continue
        size, pixels, rate = rates[cell["picture"]]
        download = next(c for c in kept["cells"] if c["picture"] == cell["picture"] and c["operation"] == "download"
                        and c["device"] == cell["device"])
        up = pixels / cell["median_ns"] * 1e3
        down = pixels / download["median_ns"] * 1e3
        add(f"| {size} | {pixels} | {up:.0f} | {down:.0f} | {rate:.0f} | {up / rate:.2f} | {down / rate:.2f} |")
    add("")
    lines += precision_section(total_comparisons, (first_json, second_json), sweeps, threads_json, budget_runs, scratch)
    return lines


def half_width(cell):
    """The median's 95% interval, its wider side in percent; None where there is none."""
    interval = cell["median_ci_ns"]
    if interval is None or cell["median_ns"] <= 0:
        return None
    return 100 * max(cell["median_ns"] - interval["low"], interval["high"] - cell["median_ns"]) / cell["median_ns"]


def kind_of(cell):
    if cell["operation"] in ("upload", "download"):
        return "transfer"
    return ("processor " if cell["unit"] == "cpu" else "device ") + cell["operation"]


def precision_of(results):
    """The median half-width over the cells and how many are within 5% and 10%."""
    widths = [half_width(c) for c in results["cells"]]
    known = sorted(w for w in widths if w is not None)
    return (statistics.median(known) if known else float("nan"), sum(1 for w in known if w <= 5),
            sum(1 for w in known if w <= 10), len(widths))


def slowed(path, factor, out_path):
    """The sweep file with every time multiplied by `factor`: a slowdown laid over real noise."""
    with open(path) as file:
        results = json.load(file)
    for cell in results["cells"]:
        for round_ in cell["rounds"]:
            round_["samples_ns"] = [round(v * factor) for v in round_["samples_ns"]]
            round_["first_ns"] = round(round_["first_ns"] * factor)
            round_["sampled_ns"] = round(round_["sampled_ns"] * factor)
    with open(out_path, "w") as file:
        json.dump(results, file)
    return out_path


def variance_shares(results):
    """Per kind of cell, the median share of a cell's remaining variance (of its mean log round
    median) that lies between rounds rather than within them."""
    shares = {}
    for cell in results["cells"]:
        rounds = [r["samples_ns"] for r in cell["rounds"] if r["samples_ns"]]
        if len(rounds) < 3:
            continue
        logs = [[math.log(max(v, 1)) for v in r] for r in rounds]
        within_rounds = [statistics.variance(r) for r in logs if len(r) >= 2]
        if not within_rounds:
            continue
        per_round = statistics.mean(len(r) for r in logs)
        within = statistics.mean(within_rounds) / per_round
        total = statistics.variance([statistics.median(r) for r in logs])
        between = max(total - within, 0)
        if total > 0:
            shares.setdefault(kind_of(cell), []).append(between / max(between + within, 1e-300))
    return {kind: statistics.median(values) for kind, values in shares.items()}


def tradeoff_chart(points, path):
    """The median half-width against wall time, one point a budget, drawn by gnuplot."""
    with tempfile.TemporaryDirectory() as scratch:
        data = os.path.join(scratch, "points.dat")
        with open(data, "w") as file:
            for name, wall, width in points:
                file.write(f"{wall:.1f} {width:.2f} \"{name}\"\n")
        script = (f"set terminal svg size 640,400 font 'sans,13' name 'precision_tradeoff'\n"
                  f"set output '{path}'\nset title 'Default sweep: precision against wall time'\n"
                  "set xlabel 'wall time of the sweep (s)'\nset ylabel 'median 95% half-width over the cells (%)'\n"
                  "set grid\nset key off\nset xrange [0:*]\nset yrange [0:*]\n"
                  f"plot '{data}' using 1:2 with linespoints pt 7 ps 1.2 lw 2, "
                  f"'' using 1:2:3 with labels offset 0,1.2\n")
        subprocess.run(["gnuplot"], input=script.encode(), check=True)


def precision_section(comparison_total, aa_paths, aa_sweeps, threads_path, budget_runs, scratch):
    """How precise the default sweep is and what more time buys."""
    first_path, second_path = aa_paths
    (first_wall, _, first), (_, _, second) = aa_sweeps
    lines = ["## Precision", ""]
    add = lines.append
    add("Targets of the default sweep (5 to 30 rounds are described in the README's \"How it measures\"); "
        "sweep 1 and 2 are the A/A pair above.")
    add("")
    add("| Check | Sweep 1 | Sweep 2 | Target |")
    add("|---|---:|---:|---|")
    p1, p2 = precision_of(first), precision_of(second)
    add(f"| median's 95% interval, half-width, median over the cells | +-{p1[0]:.1f}% | +-{p2[0]:.1f}% | |")
    add(f"| cells within +-5% | {p1[1]} of {p1[3]} | {p2[1]} of {p2[3]} | at least 80%: "
        f"{verdict(min(p1[1], p2[1]) >= 0.8 * p1[3])} |")
    add(f"| cells within +-10% | {p1[2]} of {p1[3]} | {p2[2]} of {p2[3]} | at least 90%: "
        f"{verdict(min(p1[2], p2[2]) >= 0.9 * p1[3])} |")
    add("")
    inside, total, _ = medians_inside(first, second)
    aa = compare(first_path, second_path, os.path.join(scratch, "precision-aa.json"))
    different = sum(1 for c in aa["cells"] if c["versus_first"][0]["verdict"] != "same within noise")
    detectable = [c["versus_first"][0]["detectable_change"] for c in aa["cells"]
                  if c["versus_first"][0].get("detectable_change")]
    slow_path = slowed(second_path, 1.10, os.path.join(scratch, "a2-slowed.json"))
    slow = compare(first_path, slow_path, os.path.join(scratch, "precision-slow.json"))
    called_slower = sum(1 for c in slow["cells"] if c["versus_first"][0]["verdict"] == "slower")
    ab = compare(first_path, threads_path, os.path.join(scratch, "precision-ab.json"))
    canny = [c for c in ab["cells"] if c["unit"] == "cpu" and c["operation"] == "canny"]
    canny_slower = sum(1 for c in canny if c["versus_first"][0]["verdict"] == "slower")
    add("| Check (default `compare` threshold) | Result | Target |")
    add("|---|---:|---|")
    add(f"| A/A: sweep 2's medians inside sweep 1's re-run intervals | {inside} of {total} | at least 90%: "
        f"{verdict(inside >= 0.9 * total)} |")
    add(f"| A/A: cells `compare` calls different | {different} of {len(aa['cells'])} | at most 1: "
        f"{verdict(different <= 1)} |")
    if detectable:
        add(f"| A/A: the smallest change the pair could have detected, median over the cells | "
            f"{100 * statistics.median(detectable):.0f}% | |")
    add(f"| sweep 2 with every time x 1.10 (computed here): cells called slower | {called_slower} of "
        f"{len(slow['cells'])} | at least 24: {verdict(called_slower >= 24)} |")
    add(f"| A/B `--threads 1`: processor Canny cells called slower | {canny_slower} of {len(canny)} | all: "
        f"{verdict(canny_slower == len(canny))} |")
    missed = [f"{c['size']} {c['device'] or c['unit']} {c['operation']} "
              f"{c['versus_first'][0]['verdict']} ({c['versus_first'][0]['ratio']:.3f})"
              for c in slow["cells"] if c["versus_first"][0]["verdict"] != "slower"]
    add("")
    if missed:
        add("The 10% slowdown not called slower in: " + "; ".join(missed) + ".")
        add("")
    add("### What more time buys")
    add("")
    add("The median half-width against the sweep's wall time, one sweep per budget, measured in the same run; "
        f"the five interactive comparisons took {comparison_total:.0f} s.")
    add("")
    add("| Budget | Options | Wall (s) | Share of the comparisons | Median half-width | Within +-5% | Within +-10% |")
    add("|---|---|---:|---:|---:|---:|---:|")
    points = []
    for name, options, wall, results in [("default", "", first_wall, first)] + budget_runs:
        width, five, ten, count = precision_of(results)
        points.append((name, wall, width))
        add(f"| {name} | `{options or '(none)'}` | {wall:.0f} | {wall / comparison_total:.2f} | +-{width:.1f}% | "
            f"{five} of {count} | {ten} of {count} |")
    points.sort(key=lambda point: point[1])
    chart = os.path.join(ROOT, "docs", "precision-tradeoff.svg")
    tradeoff_chart(points, chart)
    add("")
    add("![precision against wall time](../docs/precision-tradeoff.svg)")
    add("")
    add("### Where the remaining width is")
    add("")
    add("Per kind of cell in sweep 1, the median share of the variance of a cell's mean (of its log round "
        "medians) that lies between rounds, against within them (the samples' spread over their number "
        "a round):")
    add("")
    add("| Kind of cell | Between rounds | Within rounds |")
    add("|---|---:|---:|")
    for kind, share in sorted(variance_shares(first).items()):
        add(f"| {kind} | {share:.0%} | {1 - share:.0%} |")
    add("")
    return lines


def resampled_sweep(sweep, generator, factor=1.0):
    """A sweep as a re-run might give it: each cell's rounds drawn with replacement and each
    round's blocks drawn with replacement, every time multiplied by `factor`."""
    copy = json.loads(json.dumps(sweep))
    for cell in copy["cells"]:
        rounds = cell["rounds"]
        drawn = [json.loads(json.dumps(generator.choice(rounds))) for _ in rounds]
        for number, one in enumerate(drawn, start=1):
            one["round"] = number
            samples = one["samples_ns"]
            one["samples_ns"] = [max(1, int(generator.choice(samples) * factor)) for _ in samples]
            one["first_ns"] = max(1, int(one["first_ns"] * factor))
        cell["rounds"] = drawn
    return copy


def histories_of(store, cells):
    """Per cell, its history in the store (`history CELL --json`)."""
    found = {}
    for size, unit, operation in cells:
        out = subprocess.run([SWEEP, "history", size, unit, operation, "--json", "--store", store],
                             check=True, capture_output=True, text=True).stdout
        found[(size, unit, operation)] = json.loads(out)
    return found


def steps_of(points):
    """The places (from 1) that a history marks as steps."""
    return [i + 1 for i, point in enumerate(points) if point["step"]]


def movement(histories):
    """The median over cells of the standard deviation, between sweeps, of the logarithm of the
    cell's median and of its level."""
    def spread(points, field):
        return statistics.stdev([math.log(point[field]) for point in points])
    histories = [points for points in histories if len(points) > 2]
    return (statistics.median(spread(points, "median_ns") for points in histories),
            statistics.median(spread(points, "level_ns") for points in histories))


def timed(command, repeats=5):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run(command, check=True, capture_output=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def recorded_sweep_wall_s():
    """The default sweep's wall time as the sweep's section last recorded it."""
    with open(os.path.join(ROOT, "bench", "RESULTS.md")) as results:
        found = re.search(r"\| the default sweep[^|]*\| ([0-9.]+) \|", results.read())
    return float(found.group(1)) if found else 170.0


def history_section():
    lines = [HISTORY_HEADING, ""]
    add = lines.append
    work = tempfile.mkdtemp()
    try:
        sweep_json = os.path.join(ROOT, "docs", "sweep.json")
        with open(sweep_json) as source:
            sweep = json.load(source)
        cells = [(c["size"], c["device"] or "cpu", c["operation"]) for c in sweep["cells"]]

        log("history: storing one sweep, and the store's growth ...")
        store = os.path.join(work, "one.db")
        store_s = timed([SWEEP, "import", sweep_json, "--store", store])
        many = os.path.join(work, "many.db")
        log("history: a thousand sweeps ...")
        subprocess.run([SWEEP, "import", *([sweep_json] * 1000), "--store", many], check=True, capture_output=True)
        growth_kb = os.path.getsize(many) / 1000 / 1024
        answers = {
            "history": timed([SWEEP, "history", "--store", many]),
            "history 3840x2160 gpu0 canny": timed([SWEEP, "history", "3840x2160", "gpu0", "canny", "--store", many]),
            "compare @latest @previous": timed([SWEEP, "compare", "@latest", "@previous", "--store", many]),
        }
        sweep_wall_s = recorded_sweep_wall_s()

        log("history: a thousand re-sampled sweeps whose times step by 10% every 150 ...")
        generator = random.Random(1000)
        stepping = os.path.join(work, "stepping.db")
        for first in range(0, 1000, 200):
            paths = []
            for i in range(first, first + 200):
                paths.append(os.path.join(work, f"stepping-{i - first}.json"))
                with open(paths[-1], "w") as out:
                    json.dump(resampled_sweep(sweep, generator, 1.1 if (i // 150) % 2 else 1.0), out)
            subprocess.run([SWEEP, "import", *paths, "--store", stepping], check=True, capture_output=True)
        stepping_cell = ["3840x2160", "gpu0", "canny"]
        stepping_s = timed([SWEEP, "history", *stepping_cell, "--store", stepping])
        stepping_found = steps_of(histories_of(stepping, [tuple(stepping_cell)])[tuple(stepping_cell)])

        log(f"history: {RESAMPLED_SETS} sets of twenty re-sampled sweeps, then a 10% step laid into the last ten ...")
        sets = []
        for number in range(RESAMPLED_SETS):
            generator = random.Random(20261214 + number)
            outcomes = {}
            for name, factor_of in (("identical", lambda i: 1.0), ("step", lambda i: 1.1 if i > 10 else 1.0)):
                db = os.path.join(work, f"{name}-{number}.db")
                for i in range(1, 21):
                    path = os.path.join(work, f"{name}-{i}.json")
                    with open(path, "w") as out:
                        json.dump(resampled_sweep(sweep, generator, factor_of(i)), out)
                    subprocess.run([SWEEP, "import", path, "--store", db], check=True, capture_output=True)
                outcomes[name] = histories_of(db, cells)
            sets.append({
                "false": sum(len(steps_of(points)) for points in outcomes["identical"].values()),
                "found": sum(1 for points in outcomes["step"].values() if 11 in steps_of(points)),
                "elsewhere": sum(len([p for p in steps_of(points) if p != 11]) for points in outcomes["step"].values()),
                "moves": movement(outcomes["identical"].values()),
            })

        log(f"history: {REAL_SWEEPS} real default sweeps stored back to back ...")
        real_db = os.path.join(work, "real.db")
        for i in range(REAL_SWEEPS):
            log(f"  sweep {i + 1} of {REAL_SWEEPS} ...")
            run_sweep(os.path.join(work, "real.json"), more=["--store", real_db])
        real = histories_of(real_db, cells) if REAL_SWEEPS else {}
        real_steps = {cell: steps_of(points) for cell, points in real.items() if steps_of(points)}
        real_moves = movement(real.values()) if REAL_SWEEPS >= 3 else (math.nan, math.nan)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    add("Storing a sweep (`--store`, or `import` of its file) and answering from a store of a "
        "thousand sweeps; then the history's step rule (binary segmentation of each cell's level, the "
        "lower quartile of its round medians, by Student's t with a Bonferroni bound: a false step in "
        f"one series of 1,000) on {RESAMPLED_SETS} sets of twenty sweeps re-sampled from this machine's "
        "default sweep (`docs/sweep.json`: each cell's rounds and each round's blocks drawn with "
        "replacement), once as they are and once with every time of the last ten multiplied by 1.1; "
        f"last on {REAL_SWEEPS} real default sweeps run back to back and stored by `--store`.")
    add("")
    add("| Measure | Value | Target |")
    add("|---|---:|---|")
    share = divided(store_s, sweep_wall_s)
    add(f"| storing one default sweep (import of its file, median of 5) | {store_s * 1000:.0f} ms, "
        f"{share:.3%} of a default sweep's {sweep_wall_s:.0f} s | at most 1%: {verdict(share <= 0.01)} |")
    add(f"| the store's growth per sweep, samples included | {growth_kb:.0f} KB | |")
    for name, seconds in answers.items():
        add(f"| `{name}` with 1,000 sweeps stored | {seconds * 1000:.0f} ms | at most 200 ms: "
            f"{verdict(seconds <= 0.2)} |")
    add(f"| `history {' '.join(stepping_cell)}` with 1,000 re-sampled sweeps stepping by 10% every 150 | "
        f"{stepping_s * 1000:.0f} ms; steps at {', '.join(map(str, stepping_found))} (laid at 151, 301, ..., 901) | "
        f"at most 200 ms: {verdict(stepping_s <= 0.2)} |")
    falses = [one["false"] for one in sets]
    founds = [one["found"] for one in sets]
    add(f"| steps reported in 20 identical sweeps, over {len(cells)} cells, in each set | "
        f"{', '.join(map(str, falses))} | none: {verdict(max(falses) == 0)} |")
    add(f"| a 10% step in the last 10 of 20 found at sweep 11, in each set | {', '.join(map(str, founds))} of "
        f"{len(cells)} cells | at least 24 of 30: {verdict(min(founds) >= 24)} |")
    add(f"| steps reported elsewhere in those histories, in each set | "
        f"{', '.join(str(one['elsewhere']) for one in sets)} | |")
    add(f"| steps reported in {REAL_SWEEPS} real sweeps back to back, over {len(real)} cells | "
        f"{sum(len(found) for found in real_steps.values())}"
        f"{' (' + '; '.join(' '.join(cell) + ' at ' + ', '.join(map(str, found)) for cell, found in real_steps.items()) + ')' if real_steps else ''}"
        f" | none: {verdict(not real_steps)} |")
    resampled_moves = sets[0]["moves"]
    add(f"| how far a cell's figure moves between sweeps (standard deviation, median over cells): "
        f"the median, the level | re-sampled {resampled_moves[0]:.1%}, {resampled_moves[1]:.1%}; "
        f"real {real_moves[0]:.1%}, {real_moves[1]:.1%} | |")
    add("")
    add("The level is judged rather than the median (the mean of the round medians) because it moves "
        "less between sweeps: round medians are a floor plus disturbances from other work, and how "
        "many rounds a sweep's disturbances reach changes from sweep to sweep while the floor does not. "
        "What the rule can find is bounded by that movement: a cell whose level moves by 5% between "
        "sweeps hides a 10% step among ten sweeps on each side. A level that comes back (a slowdown "
        "later mended) is searched for as a run against the sweeps on both its sides, which one split "
        "cannot see.")
    return lines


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
    if ONLY_HISTORY:
        rewrite_section(replace_history_section, history_section)
        return
    if ONLY_SWEEP:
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
