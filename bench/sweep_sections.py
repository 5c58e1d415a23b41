"""The sweep's sections: its medians against Google Benchmark's, its wall time against the five
interactive comparisons, how its figures hold on a re-run (A/A) and catch a real difference (A/B),
and how precise it is for the time it takes."""
import json
import math
import os
import statistics
import subprocess
import tempfile

from common import (ALL_PICTURES, BLOCKS, BUILD, LARGE_PICTURES, REPEATABILITY_HEADING, ROOT, SWEEP_HEADING,
                    compare, divided, google_benchmark_blocks, log, medians_inside, memcpy_rate,
                    program_comparison, run_sweep, speedups_inside, verdict)

# The default sweep's precision bought with less and with more time than it takes.
PRECISION_BUDGETS = [("less time", ["--rounds", "5", "--max-rounds", "12", "--max-time", "10"]),
                     ("more time", ["--rounds", "15", "--max-rounds", "80", "--max-time", "90"])]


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
    same = verdicts.count("same")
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
    add(f"| A/A: `compare` says \"same\" | {same} of {len(verdicts)} ({divided(same, len(verdicts)):.0%}) | "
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
    other = [c for c in aa["cells"] if c["versus_first"][0]["verdict"] != "same"]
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
    different = sum(1 for c in aa["cells"] if c["versus_first"][0]["verdict"] != "same")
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
