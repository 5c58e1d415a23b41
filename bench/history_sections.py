"""The store's section: what storing adds to a sweep, how the store grows, how quickly it answers
with a thousand sweeps, and whether a history finds a step and only a step."""
import json
import math
import os
import random
import re
import shutil
import statistics
import subprocess
import tempfile
import time

from common import HISTORY_HEADING, ROOT, SWEEP, divided, log, run_sweep, verdict

# The history's step rule: sets of re-sampled sweeps, and real default sweeps back to back.
RESAMPLED_SETS = 5
REAL_SWEEPS = int(os.environ.get("FILTERBENCH_BENCH_HISTORY_SWEEPS", "8"))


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
