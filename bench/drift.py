#!/usr/bin/env python3
"""Whether the sweep's figures and verdicts hold at another hour, on this shared machine:
default sweeps back to back compared (with the controls beside them), the re-run intervals of a
sweep with five earlier ones in the store against the next sweep, A/B runs of two identical
variants and of a real slowdown of Canny (bench/slowdown.cc, preloaded), and what the HTML page
of a default sweep weighs. Writes bench/DRIFT.md (and docs/html-report.png).

Usage: drift.py ROOT (bench/run.sh --only drift builds everything first and picks the device).
Takes about 80 minutes on two cores: the default sweeps with a long run of every cell in one
process before each and after the last, three A/B runs and seven sweeps of one picture.
FILTERBENCH_BENCH_AB_SETTING="" runs the A/B runs over the five default pictures."""

import datetime
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = sys.argv[1]
BUILD = os.path.join(ROOT, "build")
SWEEP = os.path.join(BUILD, "filterbench-sweep")
SLOWDOWN = os.path.join(BUILD, "bench", "libslowdown.so")
PICTURES = os.path.join(ROOT, "pictures")
# Default sweeps back to back; default sweeps for the store's earlier sweeps too (six into the
# store, a seventh to check the sixth's intervals over every cell), unless told otherwise; A/B
# runs of identical variants. An A/B run over every picture takes about ten minutes here, so the
# A/B runs use fewer pictures unless told otherwise.
SWEEPS = int(os.environ.get("FILTERBENCH_BENCH_DRIFT_SWEEPS", "3"))
STORE_SWEEPS = int(os.environ.get("FILTERBENCH_BENCH_STORE_SWEEPS", "7"))
STORE_SETTING = os.environ.get("FILTERBENCH_BENCH_STORE_SETTING", "").split()
AA_RUNS = int(os.environ.get("FILTERBENCH_BENCH_AA_RUNS", "1"))
AB_SETTING = os.environ.get("FILTERBENCH_BENCH_AB_SETTING", "--picture Slunce.jpg --picture Zatisi.jpg").split()
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import control_tracking  # noqa: E402


def log(message):
    print(f"{datetime.datetime.now():%H:%M:%S} {message}", file=sys.stderr, flush=True)


def run(arguments, may_fail=False):
    """Runs filterbench-sweep in the pictures' folder; its standard output and wall seconds."""
    start = time.perf_counter()
    done = subprocess.run([SWEEP, *arguments], cwd=PICTURES, capture_output=True, text=True)
    if done.returncode != 0 and not may_fail:
        sys.exit(f"filterbench-sweep {' '.join(arguments)} ended {done.returncode}:\n{done.stderr}")
    return done.stdout, time.perf_counter() - start


def load(path):
    with open(path) as file:
        return json.load(file)


def verdicts(comparison, cells=None):
    """Verdict counts of a comparison's (or an A/B run's) cells, B against A."""
    counts = {"faster": 0, "slower": 0, "same": 0, "undecided": 0}
    machine = 0
    for cell in comparison["cells"]:
        if cells is not None and not cells(cell):
            continue
        versus = cell["versus_first"][0]
        counts[versus["verdict"]] += 1
        machine += versus.get("undecided_because") == "the machine changed"
    return counts, machine


def control_name(unit, operation):
    return unit + (" copy" if operation == "copy" else "")


def controls_text(comparison):
    return ", ".join(f"{control_name(move['unit'], move.get('operation'))} {move['ratio']:.3f}"
                     for move in comparison.get("controls", []))


def control_spread(sweep):
    """How far each unit's control moved over the sweep's rounds: lowest and highest round
    median over their mean."""
    parts = []
    for control in sweep.get("controls", []):
        medians = [statistics.median(r["samples_ns"]) for r in control["rounds"] if r["samples_ns"]]
        mean = statistics.mean(medians)
        unit = control["unit"] if control["device"] is None else control["device"]
        parts.append(f"{control_name(unit, control.get('operation'))} {min(medians) / mean:.2f}-{max(medians) / mean:.2f}")
    return "; ".join(parts)


def key(cell):
    return (cell["picture"], cell["device"], cell["operation"])


def inside(later, earlier):
    """How many of `later`'s cells and speed-ups fall inside `earlier`'s stated re-run intervals."""
    intervals = {key(cell): cell["median_rerun_ns"] for cell in earlier["cells"] if cell.get("median_rerun_ns")}
    cells = [cell for cell in later["cells"] if key(cell) in intervals]
    cells_in = sum(intervals[key(c)]["low"] <= c["median_ns"] <= intervals[key(c)]["high"] for c in cells)
    speedups = {key(s): s["rerun"] for s in earlier["speedups"] if s.get("rerun")}
    later_speedups = [s for s in later["speedups"] if key(s) in speedups]
    speedups_in = sum(speedups[key(s)]["low"] <= s["speedup"] <= speedups[key(s)]["high"] for s in later_speedups)
    earlier_counts = sorted({cell.get("earlier_sweeps", 0) for cell in earlier["cells"]})
    return cells_in, len(cells), speedups_in, len(later_speedups), earlier_counts


def reference_run(scratch, number):
    """Every cell in one process for 60 samples past its first call and warm-up: a steady state."""
    path = os.path.join(scratch, f"reference{number}.json")
    log(f"steady-state reference {number}: every cell in one process, 60 samples each ...")
    run(["--rounds", "1", "--min-samples", "60", "--max-samples", "60", "--max-time", "10", "--json", path, "--quiet"])
    return path


def sweeps_section(scratch, add, references):
    """Default sweeps back to back, a steady-state reference before each and after the last, so
    that the references see the same hours as the sweeps."""
    paths, walls = [], []
    # A default sweep measured before, with its wall seconds, may stand as the first.
    reused = os.environ.get("FILTERBENCH_BENCH_FIRST_SWEEP", "")
    if reused:
        path, wall = reused.rsplit(":", 1)
        paths.append(path)
        walls.append(float(wall))
    for number in range(len(paths) + 1, SWEEPS + 1):
        path = os.path.join(scratch, f"sweep{number}.json")
        references.append(reference_run(scratch, number))
        log(f"default sweep {number} of {SWEEPS} ...")
        _, wall = run(["--json", path, "--quiet"])
        paths.append(path)
        walls.append(wall)
    references.append(reference_run(scratch, SWEEPS + 1))
    add("## Default sweeps back to back (target: at most 1 of 30 cells called slower or faster in every pair)")
    add("")
    add(f"{SWEEPS} default sweeps one after the other; each pair compared (`compare`). "
        "`machine` counts the cells whose change, as measured, was beyond the threshold but not once one of "
        "their unit's controls was taken out (verdict `undecided: the machine changed`). The controls' columns "
        "are the later sweep's controls over the earlier's (how much slower the machine ran), and how far each "
        "control moved within the later sweep.")
    add("")
    add("| pair | wall (s) | faster | slower | same | undecided | machine | controls B/A | controls within B | target |")
    add("|---|---:|---:|---:|---:|---:|---:|---|---|---|")
    for first in range(0, SWEEPS - 1):
        second = first + 1
        out = os.path.join(scratch, f"compare{first + 1}.json")
        run(["compare", paths[first], paths[second], "--json", out])
        comparison = load(out)
        counts, machine = verdicts(comparison)
        called = counts["faster"] + counts["slower"]
        add(f"| {first + 1} and {second + 1} | {walls[second]:.0f} | {counts['faster']} | {counts['slower']} | "
            f"{counts['same']} | {counts['undecided']} | {machine} | {controls_text(comparison)} | "
            f"{control_spread(load(paths[second]))} | {'met' if called <= 1 else 'MISSED'} ({called}) |")
    add("")
    return paths, walls


def steady_state_section(add, paths, reference_paths):
    """The sweeps' figures against long runs of every cell in one process, past their warm-up,
    taken between the sweeps; a cell is judged only where the references agree among themselves
    within its target, since one process's steady state is itself one draw of the machine's hour."""
    references = [load(path) for path in reference_paths]
    sweeps = [load(path) for path in paths]
    add("## The sweeps' figures against a steady state of their own (target: within 3% for the processor's cells, "
        "5% for the device's, or a stated reason)")
    add("")
    add(f"Each cell's median over the {len(sweeps)} default sweeps above, over the median of {len(references)} "
        "steady-state references: every cell in one process for 60 samples after its first call and warm-up "
        "(`--rounds 1 --min-samples 60`), one before each sweep and one after the last. `references` is how far "
        "the references' own medians lay apart (slowest over fastest): where that exceeds the target's whole "
        "width (6% for the processor, 10% for the device), the steady state of these hours is not known to the "
        "target's precision, and the cell is not judged against it.")
    add("")
    add("| cell | sweeps / references | references apart | sweeps within the references' range | target |")
    add("|---|---:|---:|---|---|")
    met = judged = 0
    ratios = []
    for cell in references[0]["cells"]:
        figures = [c["median_ns"] for s in sweeps for c in s["cells"] if key(c) == key(cell)]
        steady = [c["median_ns"] for r in references for c in r["cells"] if key(c) == key(cell)]
        if not figures or len(steady) < 2:
            continue
        ratio = statistics.median(figures) / statistics.median(steady)
        ratios.append(ratio)
        apart = max(steady) / min(steady) - 1
        within_range = sum(min(steady) <= f <= max(steady) for f in figures)
        limit = 0.03 if cell["device"] is None else 0.05
        if apart > 2 * limit:
            verdict = f"not judged: the references {100 * apart:.0f}% apart"
        else:
            judged += 1
            met += abs(ratio - 1) <= limit
            verdict = "met" if abs(ratio - 1) <= limit else "MISSED"
        name = f"{cell['size']} {cell['device'] or 'cpu'} {cell['operation']}"
        add(f"| {name} | {ratio:.3f} | {100 * apart:.1f}% | {within_range} of {len(figures)} | {verdict} |")
    add("")
    add(f"{met} of {judged} judged cells within their target; {len(ratios) - judged} cells not judged, their "
        f"references further apart than twice the target. Over all cells the sweeps read a median "
        f"{statistics.median(ratios):.3f} times the references (from {min(ratios):.3f} to {max(ratios):.3f}).")
    add("")


def store_section(scratch, add):
    """Six sweeps of one setting into a store, the sixth's re-run intervals taking in the five
    before it, then a seventh: are its figures inside them?"""
    store = os.path.join(scratch, "drift.db")
    paths = []
    for number in range(1, STORE_SWEEPS + 1):
        path = os.path.join(scratch, f"stored{number}.json")
        log(f"sweep {number} of {STORE_SWEEPS} into the store ({' '.join(STORE_SETTING) or 'default'}) ...")
        run([*STORE_SETTING, "--json", path, "--store", store, "--quiet"])
        paths.append(path)
    stated, next_sweep = load(paths[-2]), load(paths[-1])
    cells_in, cells, speedups_in, speedups, earlier = inside(next_sweep, stated)
    plain_in, _, plain_speedups_in, _, _ = inside(next_sweep, load(paths[0]))
    add(f"## Re-run intervals with earlier sweeps in the store (target: 9 in 10 cells and speed-ups)")
    add("")
    setting = f"sweeps of `{' '.join(STORE_SETTING)}`" if STORE_SETTING else "default sweeps"
    add(f"{STORE_SWEEPS} {setting} one after the other into one store. Sweep {STORE_SWEEPS - 1} had "
        f"{', '.join(map(str, earlier))} earlier sweeps of its setting per cell, so its re-run intervals take in how "
        f"far each figure moved between them; sweep {STORE_SWEEPS}'s figures inside them: **{cells_in} of {cells} "
        f"cells** ({'met' if cells_in >= 0.9 * cells else 'MISSED'}), **{speedups_in} of {speedups} speed-ups** "
        f"({'met' if speedups_in >= 0.9 * max(speedups, 1) else 'MISSED'}). For comparison, inside the first "
        f"sweep's intervals, which cover its own minutes only: {plain_in} of {cells} cells, {plain_speedups_in} of "
        f"{speedups} speed-ups.")
    add("")
    return paths


def ab(scratch, name, variants, extra=()):
    out = os.path.join(scratch, f"{name}.json")
    arguments = ["ab", *AB_SETTING, *extra, "--json", out, "--quiet"]
    for variant in variants:
        arguments += ["--variant", variant]
    log(f"ab {name} ...")
    _, wall = run(arguments)
    return load(out), wall


def ab_section(scratch, add, sweep_wall, wall_before):
    """The A/B runs, each followed by a sweep of the same pictures: the machine moves a third
    between minutes here, so a run's cost is against the mean of the sweeps on either side of it,
    not against sweeps of another quarter hour. `wall_before` is the sweep just before the first."""
    add("## A/B runs (targets: identical variants at most 1 of 30 cells called different in each run; "
        "10% slower Canny found in at least 9 of 10 Canny cells, at most 1 of the other 20 called different; "
        "5% in at least 7 of 10; an A/B run at most 2.2 x a sweep's wall time)")
    add("")
    setting = f"`ab {' '.join(AB_SETTING)}` (fewer pictures than a default run)" if AB_SETTING else "`ab` over the five default pictures"
    add(f"{setting}; the slowed variant is this build with `bench/slowdown.cc` preloaded "
        f"(`LD_PRELOAD`), which spins after every Canny call for the given share of its time. A default "
        f"sweep took {sweep_wall:.0f} s (the median of the sweeps above); every run is followed by a sweep of the same pictures, "
        f"and `x sweep` is its wall time over the mean of the sweeps on either side of it (their wall times beside it). The controls' column is B's control "
        f"over A's, round by round; `out of reach` counts the cells that left undecided once their verdict was out of reach.")
    add("")
    add("| run | wall (s) | x sweep (sweeps beside it) | Canny cells called slower | other cells called different | "
        "faster/slower/same/undecided | out of reach | controls B/A | target |")
    add("|---|---:|---|---:|---:|---|---:|---|---|")
    runs = [(f"identical {n + 1}", ["A", "B"], None, ()) for n in range(AA_RUNS)]
    # A change is called slower only where its whole interval lies beyond 1 + the threshold: a 5%
    # change against the default 5% can never be, so it is looked for with a 2% threshold.
    for share, threshold in ((0.10, ()), (0.05, ("--threshold", "2"))):
        command = f"env LD_PRELOAD={SLOWDOWN} FILTERBENCH_SLOWDOWN={share} {SWEEP}"
        runs.append((f"Canny {share:.0%} slower" + (" (--threshold 2)" if threshold else ""),
                     ["base", f"slow={command}"], share, threshold))
    for name, variants, share, threshold in runs:
        result, wall = ab(scratch, name.split(" (")[0].replace(" ", "-").replace("%", ""), variants, threshold)
        log("a sweep of the A/B runs' pictures, beside it ...")
        _, wall_after = run([*AB_SETTING, "--quiet"])
        beside = (wall_before + wall_after) / 2
        comparison = result["comparison"]
        canny, _ = verdicts(comparison, lambda cell: cell["operation"] == "canny")
        total_canny = sum(canny.values())
        others, _ = verdicts(comparison, lambda cell: cell["operation"] != "canny")
        everything, _ = verdicts(comparison)
        other_called = others["faster"] + others["slower"]
        out_of_reach = sum(cell.get("stopped_by") == "out_of_reach" for cell in result["variants"][0]["sweep"]["cells"])
        if share is None:
            called = everything["faster"] + everything["slower"]
            met = called <= 1
        else:
            met = canny["slower"] >= (0.9 if share >= 0.1 else 0.7) * total_canny and other_called <= max(1, sum(others.values()) // 20)
        met = met and wall <= 2.2 * beside
        add(f"| {name} | {wall:.0f} | {wall / beside:.2f} ({wall_before:.0f}, {wall_after:.0f} s) | {canny['slower']} of "
            f"{sum(canny.values())} | {other_called} of {sum(others.values())} | "
            f"{everything['faster']}/{everything['slower']}/{everything['same']}/{everything['undecided']} | "
            f"{out_of_reach} | {controls_text(comparison)} | {'met' if met else 'MISSED'} |")
        wall_before = wall_after
    add("")


def html_section(scratch, add, sweep_json):
    page = os.path.join(scratch, "page.html")
    _, without = run(["show", sweep_json])
    _, with_page = run(["show", sweep_json, "--html", page])
    size = os.path.getsize(page)
    add("## The HTML page of a default sweep (target: at most about 1 MB)")
    add("")
    add(f"{size / 1024:.0f} KB; `show` with `--html` took {with_page * 1000:.0f} ms, without it "
        f"{without * 1000:.0f} ms (reading the JSON and the report: the page costs the difference).")
    add("")
    try:
        from browser import Browser
        with Browser(1100, 1500) as browser:
            browser.open(page)
            browser.screenshot(os.path.join(ROOT, "docs", "html-report.png"))
    except Exception as error:  # the screenshot is for the README; the figures above stand without it
        log(f"no screenshot: {error}")


def main():
    scratch = tempfile.mkdtemp(prefix="filterbench-drift-")
    lines = []
    add = lines.append
    started = datetime.datetime.now()
    add("# Do the figures hold? Drift, controls and A/B runs")
    add("")
    add(f"Measured {started:%Y-%m-%d}, from {started:%H:%M} UTC, on this project's shared {os.cpu_count()}-core machine "
        f"(`OPENCV_OPENCL_DEVICE={os.environ.get('OPENCV_OPENCL_DEVICE', '')}`: the device is PoCL, OpenCL on "
        "the processor). Each table says how the machine moved beside its figures (the controls). Made by "
        "`bench/run.sh --only drift`.")
    add("")
    references = []
    paths, walls = sweeps_section(scratch, add, references)
    lines.extend(control_tracking.render([load(path) for path in paths]))
    html_section(scratch, add, paths[0])
    wall_before = walls[-1]
    if AB_SETTING:
        log("a sweep of the A/B runs' pictures, for their wall time ...")
        _, wall_before = run([*AB_SETTING, "--quiet"])
    ab_section(scratch, add, statistics.median(walls), wall_before)
    store_section(scratch, add)
    steady_state_section(add, paths, references)
    add(f"Finished {datetime.datetime.now():%H:%M} UTC.")
    text = "\n".join(lines) + "\n"
    print(text, end="")
    # Written beside and renamed, so a stop leaves the old file or the whole new one.
    path = os.path.join(ROOT, "bench", "DRIFT.md")
    with open(path + ".new", "w") as file:
        file.write(text)
    os.replace(path + ".new", path)


if __name__ == "__main__":
    main()
