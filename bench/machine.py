"""Whether the sweep's figures are the machine's: its processor cells under each allocator setting
against a steady-state reference (every cell in one long process with glibc's defaults, as a
user's program has it), interleaved, on every core and on two; then under a load of one busy
thread a core. Writes bench/MACHINE.md.

Usage: python3 bench/machine.py ROOT [--only allocator|modes|payoff|types|content|load]

The store at scale is measured by bench/store.py, on both backends (bench/STORE.md)."""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import ALL_PICTURES, BUILD, PICTURES, ROOT, SWEEP, log  # noqa: E402

STEADY = os.path.join(BUILD, "bench", "steady_state")
LOAD = os.path.join(BUILD, "bench", "load")
WAKE = os.path.join(BUILD, "bench", "wake_latency")
SLOWDOWN = os.path.join(BUILD, "bench", "libslowdown.so")
ALLOCATORS = ["pinned", "fixed", "system"]
REPEATS = int(os.environ.get("FILTERBENCH_BENCH_MACHINE_REPEATS", "2"))


def load_average():
    with open("/proc/loadavg") as file:
        return float(file.read().split()[0])


def steady_reference(prefix):
    """Each picture's processor cells in a process of its own, as a program that works on frames
    of one size calls them, 40 blocks after their warm-up, glibc's defaults. (Every picture in one
    process is one history among many: there, 3840x2160 Canny on 2 cores ran 1.16 times as long
    as alone, faulting 6,066 pages a call against 2,070.)"""
    figures = {}
    for picture in ALL_PICTURES:
        out = subprocess.run(prefix + [STEADY, "system", "40", os.path.join(PICTURES, picture)],
                             check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            words = line.split()
            figures[(words[0], words[2])] = {"ms": float(words[4]), "faults": float(words[10])}
    return figures


def sweep(prefix, allocator, path):
    started = time.monotonic()
    subprocess.run(prefix + [SWEEP, "--units", "cpu", "--allocator", allocator, "--quiet", "--json", path],
                   check=True, capture_output=True)
    with open(path) as file:
        result = json.load(file)
    cells = {}
    for cell in result["cells"]:
        name = cell["picture"]
        cells[(name, cell["operation"])] = {"ms": cell["per_call_ns"] / 1e6, "faults": cell["minor_faults_per_call"] or 0,
                                            "spread": cell["round_spread"]}
    return cells, time.monotonic() - started


def allocator_section(add, scratch, cores_label, prefix):
    log(f"allocators on {cores_label}: a steady-state reference, then a cpu sweep of each setting, {REPEATS} times ...")
    references, sweeps, walls, loads = [], {a: [] for a in ALLOCATORS}, {a: [] for a in ALLOCATORS}, []
    for repeat in range(REPEATS):
        loads.append(load_average())
        references.append(steady_reference(prefix))
        order = ALLOCATORS if repeat % 2 == 0 else list(reversed(ALLOCATORS))
        for allocator in order:
            cells, wall = sweep(prefix, allocator, os.path.join(scratch, f"{allocator}-{repeat}.json"))
            sweeps[allocator].append(cells)
            walls[allocator].append(wall)
    references.append(steady_reference(prefix))
    loads.append(load_average())
    add(f"### {cores_label}, load {min(loads):.1f} to {max(loads):.1f}\n")
    add("Each setting's default processor sweep (the mean of its round medians, ms a call) over the steady-state "
        f"reference's median of its {len(references)} runs (glibc's defaults, a process a picture, 40 blocks after "
        "the warm-up), the sweeps' range; page faults a call; the slowest round over the fastest.\n")
    header = "| cell | reference ms | " + " | ".join(ALLOCATORS) + " |"
    add(header)
    add("|" + "---|" * (2 + len(ALLOCATORS)))
    within = {a: 0 for a in ALLOCATORS}
    keys = list(references[0].keys())
    for key in keys:
        reference = statistics.median(r[key]["ms"] for r in references)
        row = f"| {key[0]} {key[1]} | {reference:.3f} |"
        for allocator in ALLOCATORS:
            ratios = [s[key]["ms"] / reference for s in sweeps[allocator]]
            faults = statistics.median(s[key]["faults"] for s in sweeps[allocator])
            spread = max(s[key]["spread"] for s in sweeps[allocator])
            worst = max(ratios, key=lambda r: abs(r - 1))
            within[allocator] += abs(worst - 1) <= 0.05
            row += f" {min(ratios):.2f} to {max(ratios):.2f}; {faults:.0f}; {spread:.2f} |"
        add(row)
    reference_faults = statistics.median(r[("Planeta.jpg", "canny")]["faults"] for r in references)
    add("")
    add(f"Within +-5% of the reference in every run: " +
        ", ".join(f"{a} {within[a]} of {len(keys)}" for a in ALLOCATORS) +
        f". The reference's own Canny on 7680x4320 faulted {reference_faults:.0f} pages a call. Sweep wall times: " +
        ", ".join(f"{a} {min(walls[a]):.0f}-{max(walls[a]):.0f} s" for a in ALLOCATORS) + ".\n")


def default_sweep(path, more=()):
    started = time.monotonic()
    subprocess.run([SWEEP, "--quiet", "--json", path, *more], cwd=PICTURES, check=True, capture_output=True)
    with open(path) as file:
        return json.load(file), time.monotonic() - started


def key(cell):
    return (cell["size"], cell["device"] or "cpu", cell["operation"])


def compared(a, b, path):
    """compare's verdicts of b against a: called (faster or slower), same, undecided."""
    subprocess.run([SWEEP, "compare", a, b, "--json", path], check=True, capture_output=True)
    with open(path) as file:
        cells = json.load(file)["cells"]
    verdicts = [c["versus_first"][0]["verdict"] for c in cells]
    return {v: verdicts.count(v) for v in ("faster", "slower", "same", "undecided")}, len(cells)


def ab_run(path, slowed):
    command = f"env LD_PRELOAD={SLOWDOWN} FILTERBENCH_SLOWDOWN=0.10 {SWEEP}" if slowed else SWEEP
    started = time.monotonic()
    subprocess.run([SWEEP, "ab", "--variant", "a", "--variant", f"b={command}", "--quiet", "--json", path], cwd=PICTURES,
                   capture_output=True)
    with open(path) as file:
        cells = json.load(file)["comparison"]["cells"]
    return cells, time.monotonic() - started


class Load:
    """One busy thread a core, of arithmetic or streaming memory, while it lives."""

    def __init__(self, kind="arithmetic"):
        self.kind = kind

    def __enter__(self):
        self.process = subprocess.Popen([LOAD, str(os.cpu_count()), self.kind])
        time.sleep(2)
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait()


def wake_latency(gap_us):
    """The median wait of a woken thread for its processor, in microseconds, after it idled gap_us."""
    out = subprocess.run([WAKE, str(gap_us)], check=True, capture_output=True, text=True).stdout
    return float(out.split("median ")[1].split()[0])


def halt_polling():
    """What this guest's idle processors do before they halt, where the haltpoll driver says."""
    try:
        with open("/sys/module/haltpoll/parameters/guest_halt_poll_ns") as file:
            limit = int(file.read())
    except (OSError, ValueError):
        return "The kernel does not say how long an idle processor polls before it halts."
    polls = f"polls for at most {limit / 1000:.0f} us before it halts" if limit > 0 else "halts at once, without polling"
    return (f"An idle processor {polls} (haltpoll's guest_halt_poll_ns {limit}); a halted one of a virtual machine "
            "waits for the host to run it again.")


def wake_latencies(into, name):
    into[name] = (wake_latency(1000), wake_latency(100))


def load_section(add, scratch):
    log("under load: two idle default sweeps, then under one busy thread a core of arithmetic two sweeps, one "
        "at the normal priority and two A/B runs, then one under streaming memory, then an idle sweep ...")
    path = lambda name: os.path.join(scratch, name)
    loads = {}
    wakes = {}
    idle = []
    wake_latencies(wakes, "idle")
    for name in ("idle1", "idle2"):
        loads[name] = load_average()
        idle.append(default_sweep(path(name + ".json")))
    with Load():
        wake_latencies(wakes, "arithmetic load")
        busy = []
        for name in ("busy1", "busy2"):
            loads[name] = load_average()
            busy.append(default_sweep(path(name + ".json")))
        loads["busy normal"] = load_average()
        normal = default_sweep(path("busy-normal.json"), ["--scheduling", "normal"])
        loads["ab identical"] = load_average()
        identical, identical_wall = ab_run(path("ab-identical.json"), False)
        loads["ab slowed"] = load_average()
        slowed, slowed_wall = ab_run(path("ab-slowed.json"), True)
    with Load("memory"):
        wake_latencies(wakes, "memory load")
        loads["busy memory"] = load_average()
        memory = default_sweep(path("busy-memory.json"))
    loads["idle3"] = load_average()
    idle.append(default_sweep(path("idle3.json")))
    idle_cells = [{key(c): c for c in result["cells"]} for result, _ in idle]
    add("Each sweep as its rounds were scheduled: " +
        ", ".join(f"{name} {result['context'].get('scheduling') or 'not said'}" for name, (result, _) in
                  (("idle 1", idle[0]), ("busy 1", busy[0]), ("busy normal", normal))) + ".\n")
    add(f"Loads (one-minute average) at each step's start: " + ", ".join(f"{k} {v:.1f}" for k, v in loads.items()) + ".\n")
    add("A thread woken on another processor waited to run (bench/wake_latency, median, after 1 ms and after "
        "0.1 ms idle): " + "; ".join(f"{name} {long:.1f} and {short:.1f} us" for name, (long, short) in wakes.items()) +
        f". {halt_polling()}\n")
    add("| sweep | wall s | cells within +-5% of the idle sweeps' mean | processor time a call within +-5% | "
        "reached +-5% | threads waited / ran (median cell) | cell over the idle mean, least to most |")
    add("|---|---|---|---|---|---|---|")
    for name, (result, wall) in zip(("idle 1", "idle 2", "busy 1 (arithmetic)", "busy 2 (arithmetic)",
                                     "busy, --scheduling normal (arithmetic)", "busy (streaming memory)", "idle 3"),
                                    [idle[0], idle[1], busy[0], busy[1], normal, memory, idle[2]]):
        within = work_within = 0
        ratios = []
        for cell in result["cells"]:
            figures = [c[key(cell)]["per_call_ns"] for c in idle_cells]
            works = [c[key(cell)]["cpu_ns_per_call"] for c in idle_cells]
            ratios.append(cell["per_call_ns"] / statistics.mean(figures))
            within += abs(ratios[-1] - 1) <= 0.05
            work_within += abs(cell["cpu_ns_per_call"] / statistics.mean(works) - 1) <= 0.05
        waits = sorted(c["wait_per_run"] or 0 for c in result["cells"])
        reached = sum(c["reached_precision"] for c in result["cells"])
        n = len(result["cells"])
        add(f"| {name} | {wall:.0f} | {within} of {n} | {work_within} of {n} | {reached} of {n} | "
            f"{waits[len(waits) // 2]:.2f} | {min(ratios):.2f} to {max(ratios):.2f} |")
    add("")
    speedups_in = 0
    reruns = {}
    for result, _ in idle:
        for speedup in result["speedups"]:
            if speedup.get("rerun"):
                low, high = reruns.get(key(speedup), (float("inf"), 0))
                reruns[key(speedup)] = (min(low, speedup["rerun"]["low"]), max(high, speedup["rerun"]["high"]))
    for speedup in busy[0][0]["speedups"]:
        interval = reruns.get(key(speedup))
        speedups_in += interval is not None and interval[0] <= speedup["speedup"] <= interval[1]
    aa_idle, n = compared(path("idle1.json"), path("idle2.json"), path("aa-idle.json"))
    aa_busy, _ = compared(path("busy1.json"), path("busy2.json"), path("aa-busy.json"))
    idle_busy, _ = compared(path("idle1.json"), path("busy1.json"), path("idle-busy.json"))
    add(f"Speed-ups of the first loaded sweep within the idle sweeps' re-run intervals: {speedups_in} of "
        f"{len(busy[0][0]['speedups'])}.\n")
    add(f"compare, two idle sweeps: {aa_idle['faster'] + aa_idle['slower']} of {n} called, {aa_idle['same']} same, "
        f"{aa_idle['undecided']} undecided; two loaded sweeps: {aa_busy['faster'] + aa_busy['slower']} called, "
        f"{aa_busy['same']} same, {aa_busy['undecided']} undecided; the first loaded sweep against the first idle "
        f"one: {idle_busy['faster'] + idle_busy['slower']} called ({idle_busy['faster']} faster), {idle_busy['same']} "
        f"same, {idle_busy['undecided']} undecided.\n")
    called = sum(c["versus_first"][0]["verdict"] in ("faster", "slower") for c in identical)
    canny = [c for c in slowed if c["operation"] == "canny"]
    found = sum(c["versus_first"][0]["verdict"] == "slower" for c in canny)
    others = sum(c["versus_first"][0]["verdict"] in ("faster", "slower") for c in slowed if c["operation"] != "canny")
    add(f"ab under the load: identical variants {called} of {len(identical)} called ({identical_wall:.0f} s); Canny "
        f"10% slower found in {found} of {len(canny)} Canny cells, {others} of {len(slowed) - len(canny)} others "
        f"called ({slowed_wall:.0f} s).\n")


def modes_section(add, scratch):
    """A default sweep in both calling modes: latency against throughput, a size at a time."""
    log("both calling modes: a default sweep with --mode latency,throughput --build-costs ...")
    path = os.path.join(scratch, "modes.json")
    load_before = load_average()
    started = time.monotonic()
    subprocess.run([SWEEP, "--mode", "latency,throughput", "--build-costs", "--quiet", "--json", path], cwd=PICTURES,
                   check=True, capture_output=True)
    wall = time.monotonic() - started
    with open(path) as file:
        result = json.load(file)
    cells = {(c["size"], c["device"] or "cpu", c["operation"], c.get("throughput", False)): c for c in result["cells"]}
    add(f"A default sweep with `--mode latency,throughput --build-costs`, {wall:.0f} s, load {load_before:.1f} before. "
        "Per call on the device, latency (each call finished before the next) and throughput (a run's calls queued, "
        "one finish at its end), and throughput over latency; the speed-ups in each mode; the device's first call in "
        "a fresh process, its kernels built from empty caches (cold) and loaded from warm ones; after how many frames "
        "the device pays for its first call (kernels cached / warm / cold).\n")
    add("| picture | operation | latency ms | throughput ms | throughput / latency | speed-up, latency | "
        "speed-up, throughput | first call cold / warm ms | pays off after |")
    add("|---|---|---|---|---|---|---|---|---|")
    speedups = {(s["size"], s["operation"], s.get("throughput", False)): s for s in result["speedups"]}
    for size in sorted({c["size"] for c in result["cells"]}, key=lambda s: int(s.split("x")[0]) * int(s.split("x")[1])):
        for operation in ("filter2d", "canny"):
            latency = cells.get((size, "gpu0", operation, False))
            queued = cells.get((size, "gpu0", operation, True))
            if latency is None or queued is None:
                continue
            ratio = queued["per_call_ns"] / latency["per_call_ns"]
            plain, fast = speedups[(size, operation, False)], speedups[(size, operation, True)]
            def pays(key):
                found = fast.get(key) or plain.get(key)
                return str(found) if found else "never"
            first = (f"{latency['build_cold_ns'] / 1e6:.1f} / {latency['build_warm_ns'] / 1e6:.2f}"
                     if "build_cold_ns" in latency else "-")
            add(f"| {size} | {operation} | {latency['per_call_ns'] / 1e6:.3f} | {queued['per_call_ns'] / 1e6:.3f} | "
                f"{ratio:.3f} | {plain['speedup']:.3f}x ({plain['claim']}) | {fast['speedup']:.3f}x ({fast['claim']}) | "
                f"{first} | {pays('pays_off_after_frames')} / {pays('pays_off_after_frames_warm')} / "
                f"{pays('pays_off_after_frames_cold')} |")
    for point in result["break_even"]:
        mode = "throughput" if point.get("throughput") else "latency"
        found = f"from {point['size']}" if point["found"] else ("undecided" if point["undecided"] else "none")
        add(f"- break-even of {point['operation']} on {point['device']} in {mode}: {found}")
    add("")


def by_area(sizes):
    return sorted(sizes, key=lambda s: int(s.split("x")[0]) * int(s.split("x")[1]))


def typed_sweep(scratch, name, arguments):
    """A sweep of the five pictures with these axes; its JSON, wall seconds and the load before."""
    path = os.path.join(scratch, name)
    load_before = load_average()
    started = time.monotonic()
    subprocess.run([SWEEP, "--rounds", "3", "--max-time", "3", "--quiet", "--json", path] + arguments, cwd=PICTURES,
                   check=True, capture_output=True)
    wall = time.monotonic() - started
    with open(path) as file:
        return json.load(file), wall, load_before, load_average()


def types_section(add, scratch):
    """Every pixel type over the five pictures on both units: times, speed-ups, cross-checks."""
    types = ["8UC1", "8UC3", "8UC4", "32FC1", "32FC4"]
    log("pixel types: the five pictures in " + ", ".join(types) + " ...")
    result, wall, before, after = typed_sweep(scratch, "types.json", ["--types", ",".join(types)])
    cells = {(c["size"], c["device"] or "cpu", c["operation"], c.get("pixel_type", "8UC1")): c for c in result["cells"]}
    speedups = {(s["size"], s["operation"], s.get("pixel_type", "8UC1")): s for s in result["speedups"]}
    checks = result["cross_checks"]
    agreeing = sum(check["agrees"] for check in checks)
    add(f"A sweep with `--types {','.join(types)}` (3 rounds, 3 s a cell), {wall:.0f} s, load {before:.1f} before "
        f"and {after:.1f} after. Per call in ms, processor / device, and the device's speed-up; a transfer's GB/s "
        f"up and down by the type's bytes. Cross-checks within their tolerance: {agreeing} of {len(checks)}.\n")
    add("| picture | type | filter2d cpu / gpu ms | speed-up | max diff | canny cpu / gpu ms | speed-up | "
        "upload / download GB/s |")
    add("|---|---|---|---|---|---|---|---|")

    def ms(cell):
        return f"{cell['per_call_ns'] / 1e6:.3f}" if cell else "-"

    def speedup(key):
        found = speedups.get(key)
        return f"{found['speedup']:.3f}x" if found else "-"

    def rate(cell, bytes_per_pixel):
        return f"{cell['megapixels_per_second'] * bytes_per_pixel / 1000:.2f}" if cell else "-"

    sizes = {"8UC1": 1, "8UC3": 3, "8UC4": 4, "32FC1": 4, "32FC4": 16}
    for size in by_area({c["size"] for c in result["cells"]}):
        for kind in types:
            differences = [c["largest_difference"] for c in checks
                           if c["size"] == size and c["operation"] == "filter2d" and c.get("pixel_type", "8UC1") == kind]
            canny_cpu, canny_gpu = cells.get((size, "cpu", "canny", kind)), cells.get((size, "gpu0", "canny", kind))
            add(f"| {size} | {kind} | {ms(cells.get((size, 'cpu', 'filter2d', kind)))} / "
                f"{ms(cells.get((size, 'gpu0', 'filter2d', kind)))} | {speedup((size, 'filter2d', kind))} | "
                f"{differences[0]:.3g} | {ms(canny_cpu)} / {ms(canny_gpu)} | {speedup((size, 'canny', kind))} | "
                f"{rate(cells.get((size, 'gpu0', 'upload', kind)), sizes[kind])} / "
                f"{rate(cells.get((size, 'gpu0', 'download', kind)), sizes[kind])} |" if differences else
                f"| {size} | {kind} | (no cross-check) | | | | | |")
    for group in result.get("skipped", []):
        add(f"- skipped: {', '.join(group['operations'])} on {group['units']}: {group['reason']}")
    add("")


def content_section(add, scratch):
    """Canny's time against the share of edges it finds, over the three contents."""
    log("Canny over the three contents ...")
    result, wall, before, after = typed_sweep(scratch, "contents.json",
                                              ["--ops", "canny", "--content", "natural,noise,flat"])
    cells = {(c["size"], c["device"] or "cpu", c.get("content", "natural")): c for c in result["cells"]
             if c["operation"] == "canny"}
    add(f"A sweep with `--ops canny --content natural,noise,flat` (3 rounds, 3 s a cell), {wall:.0f} s, load "
        f"{before:.1f} before and {after:.1f} after. Per call in ms and as ns a pixel, and the share of the output's "
        "pixels that are edges.\n")
    add("| picture | content | edges | cpu ms | cpu ns a pixel | gpu ms | gpu ns a pixel | gpu / cpu |")
    add("|---|---|---|---|---|---|---|---|")
    for size in by_area({c[0] for c in cells}):
        for content in ("flat", "natural", "noise"):
            cpu, gpu = cells.get((size, "cpu", content)), cells.get((size, "gpu0", content))
            if cpu is None or gpu is None:
                continue
            pixels = cpu["megapixels"] * 1e6
            add(f"| {size} | {content} | {cpu['edge_density'] * 100:.1f}% | {cpu['per_call_ns'] / 1e6:.3f} | "
                f"{cpu['per_call_ns'] / pixels:.2f} | {gpu['per_call_ns'] / 1e6:.3f} | {gpu['per_call_ns'] / pixels:.2f} | "
                f"{gpu['per_call_ns'] / cpu['per_call_ns']:.2f} |")
    add("")


def payoff_section(add, scratch):
    """Where PoCL wins (four-channel convolution): after how many frames it pays for its first call,
    the kernels cached in the process's own rounds, loaded from warm caches, and built from empty ones."""
    log("frames until the device pays off: filter2d on 8UC4 with --build-costs ...")
    result, wall, before, after = typed_sweep(scratch, "payoff.json",
                                              ["--ops", "filter2d", "--types", "8UC4", "--build-costs"])
    cells = {(c["size"], c["device"] or "cpu"): c for c in result["cells"] if c["operation"] == "filter2d"}
    add(f"A sweep with `--ops filter2d --types 8UC4 --build-costs` (3 rounds, 3 s a cell), {wall:.0f} s, load "
        f"{before:.1f} before and {after:.1f} after: the one operation the device wins here. Per call, the device's "
        "first call in a fresh process from empty and from warm kernel caches, and after how many frames the "
        "device's total stays below the processor's (first call as the rounds had it / warm / cold).\n")
    add("| picture | cpu ms | gpu ms | speed-up | first call cold / warm ms | pays off after |")
    add("|---|---|---|---|---|---|")
    for speedup in sorted(result["speedups"], key=lambda s: s["megapixels"]):
        gpu = cells[(speedup["size"], "gpu0")]
        cpu = cells[(speedup["size"], "cpu")]

        def frames(key):
            return str(speedup.get(key)) if speedup.get(key) else "never"
        add(f"| {speedup['size']} | {cpu['per_call_ns'] / 1e6:.3f} | {gpu['per_call_ns'] / 1e6:.3f} | "
            f"{speedup['speedup']:.3f}x ({speedup['claim']}) | {gpu['build_cold_ns'] / 1e6:.1f} / "
            f"{gpu['build_warm_ns'] / 1e6:.2f} | {frames('pays_off_after_frames')} / "
            f"{frames('pays_off_after_frames_warm')} / {frames('pays_off_after_frames_cold')} |")
    for point in result["break_even"]:
        found = f"from {point['size']}" if point["found"] else ("undecided" if point["undecided"] else "none")
        add(f"- break-even of filter2d-8uc4 on {point['device']}: {found}")
    add("")


def main():
    only = sys.argv[sys.argv.index("--only") + 1] if "--only" in sys.argv else ""
    lines = []
    add = lines.append
    cores = os.cpu_count()
    add("# Figures that are the machine's\n")
    add(f"Measured by `bench/machine.py` on {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {cores} cores.\n")
    with tempfile.TemporaryDirectory() as scratch:
        if only in ("", "allocator"):
            add("## The allocator against a steady-state reference\n")
            allocator_section(add, scratch, f"{cores} cores", [])
            allocator_section(add, scratch, "2 cores (taskset -c 0,1, the reference too)", ["taskset", "-c", "0,1"])
        if only in ("", "modes"):
            add("## Latency and throughput\n")
            modes_section(add, scratch)
        if only in ("", "payoff"):
            add("## Frames until the device pays off\n")
            payoff_section(add, scratch)
        if only in ("", "types"):
            add("## Pixel types\n")
            types_section(add, scratch)
        if only in ("", "content"):
            add("## Canny against its edge density\n")
            content_section(add, scratch)
        if only in ("", "load"):
            add(f"## Under a load of one busy thread a core ({cores} threads of arithmetic or streaming memory, bench/load.cc)\n")
            load_section(add, scratch)
    text = "\n".join(lines) + "\n"
    print(text)
    # A section run alone replaces its own part of the file, the others kept.
    target = os.path.join(ROOT, "bench", "MACHINE.md")
    if only and os.path.exists(target):
        with open(target) as file:
            kept = file.read()
        for section in [part for part in text.split("\n## ")[1:]]:
            heading = section.split("\n", 1)[0]
            start = kept.find("\n## " + heading)
            if start < 0:
                kept = kept.rstrip("\n") + "\n\n## " + section
                continue
            end = kept.find("\n## ", start + 1)
            kept = kept[:start] + "\n## " + section.rstrip("\n") + "\n" + (kept[end:] if end >= 0 else "")
        text = kept
    with open(target, "w") as file:
        file.write(text)

if __name__ == "__main__":
    main()
