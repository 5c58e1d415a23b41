"""What every section of the benchmark shares: where things are, running a program and timing
it, the interactive program's comparison and Google Benchmark's blocks, a default sweep and a
comparison of two, and the small helpers of the tables."""
import json
import os
import pty
import re
import subprocess
import sys
import time

# The project's root: this file's folder's parent, wherever it is run from.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
SWEEP = os.path.join(BUILD, "filterbench-sweep")
ALL_PICTURES = ["Slunce.jpg", "Hotel.jpg", "Zatisi.jpg", "Dum.jpg", "Planeta.jpg"]
HISTORY_HEADING = "## History"
SWEEP_HEADING = "## Sweep"
REPEATABILITY_HEADING = "## Repeatability"
PICTURES = os.path.join(ROOT, "pictures")
PROGRAM = os.path.join(BUILD, "filterbench")
LAST_MENU_LINE = b"5) Nacist obrazek 7680x4320"
LARGE_PICTURES = [("Zatisi.jpg", 3, "1920x1024"), ("Dum.jpg", 4, "3840x2160"), ("Planeta.jpg", 5, "7680x4320")]
BLOCKS = ["cpu_filter", "cpu_canny", "gpu_filter", "gpu_canny"]
ROUNDS = int(os.environ.get("FILTERBENCH_BENCH_ROUNDS", "2"))
NUMBER = r"([-+0-9.einf]+)"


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
