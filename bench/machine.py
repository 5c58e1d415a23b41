"""Whether the sweep's figures are the machine's: its processor cells under each allocator setting
against a steady-state reference (every cell in one long process with glibc's defaults, as a
user's program has it), interleaved, on every core and on two; then under a load of one busy
thread a core. Writes bench/MACHINE.md.

Usage: python3 bench/machine.py ROOT [--only allocator|load]"""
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
    text = "\n".join(lines) + "\n"
    print(text)
    with open(os.path.join(ROOT, "bench", "MACHINE.md"), "w") as file:
        file.write(text)


if __name__ == "__main__":
    main()
