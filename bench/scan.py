"""Scans: from which kernel size, Canny setting and picture size the device wins, and what a scan
costs. Writes bench/SCANS.md and the README's map (docs/scan-map.png). The budgets are set so
that both scans take about 40 minutes here: FILTERBENCH_BENCH_SCAN_MAX_TIME (seconds a cell,
default 10) and FILTERBENCH_BENCH_SCAN_SWEEP_TIME (seconds a scan, default 1500)."""
import json
import os
import subprocess
import sys
import time

from common import ALL_PICTURES, PICTURES, ROOT, SWEEP, log

MAX_TIME = os.environ.get("FILTERBENCH_BENCH_SCAN_MAX_TIME", "10")
SWEEP_TIME = os.environ.get("FILTERBENCH_BENCH_SCAN_SWEEP_TIME", "1500")
SCANS = [
    ("kernel sizes", "filter2D with kernels 3 to 31 on the five pictures",
     ["--ops", "filter2d", "--kernel-size", "3,5,7,9,11,15,21,31"], ALL_PICTURES,
     os.path.join(ROOT, "docs", "scan-map.png")),
    ("Canny settings", "Canny with apertures 3, 5, 7 and the L1 and L2 gradients on two pictures",
     ["--ops", "canny", "--canny-aperture", "3,5,7", "--canny-l2", "off,on"], ["Zatisi.jpg", "Dum.jpg"],
     "/tmp/filterbench-scan-canny.png"),
]


def run_scan(arguments, pictures, chart):
    result_file = "/tmp/filterbench-scan.json"
    command = [SWEEP, *arguments, "--max-time", MAX_TIME, "--max-sweep-time", SWEEP_TIME, "--json", result_file,
               "--chart", chart, "--quiet"]
    if pictures != ALL_PICTURES:
        for picture in pictures:
            command += ["--picture", picture]
    start = time.time()
    report = subprocess.run(command, cwd=PICTURES, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # 3: a device's result differed from the processor's; the scan is whole and says where.
    if report.returncode not in (0, 3):
        sys.exit(f"the scan failed ({report.returncode}): {report.stderr[-2000:]}")
    wall = time.time() - start
    with open(result_file) as file:
        result = json.load(file)
    os.unlink(result_file)
    summary = report.stdout[report.stdout.rfind("\nSummary\n") + 1:].strip().splitlines()
    return wall, result, summary, report.stderr


def section(name, description, wall, result, summary):
    cells = result["cells"]
    within = sum(1 for cell in cells if cell["reached_precision"])
    by_reason = {}
    for cell in cells:
        by_reason[cell["stopped_by"]] = by_reason.get(cell["stopped_by"], 0) + 1
    lines = [f"## Scan of {name}", "", description + f"; --max-time {MAX_TIME} s a cell, --max-sweep-time {SWEEP_TIME} s.",
             "", f"- wall time: {wall / 60:.1f} min for {len(cells)} cells",
             f"- cells within +-5%: {within} of {len(cells)} ({100 * within / len(cells):.0f}%)",
             "- stopped by: " + ", ".join(f"{reason} {count}" for reason, count in sorted(by_reason.items())),
             f"- cross-checks: {sum(1 for c in result['cross_checks'] if c['agrees'])} of {len(result['cross_checks'])} agree",
             *[f"  - differs: {c['size']} {c['operation']} aperture {c.get('canny_aperture', 3)}"
               f"{' L2' if c.get('canny_l2') else ''} on {c['device']}: {c['differing_inside']} pixels inside the "
               f"frame not reached from it, {c['differing_frame']} in the frame" for c in result["cross_checks"] if not c["agrees"]],
             "", "The summary as the sweep ended on it:", "", "```"]
    # Only the answer's lines: the per-parameter lines and the answer across them.
    lines += summary + ["```", ""]
    return lines


def main():
    date = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    out = ["# Scans", "", f"Measured {date} on this machine (2 cores, shared; the device is PoCL on the processor).",
           "Made by `bench/run.sh --only scan`.", ""]
    for name, description, arguments, pictures, chart in SCANS:
        log(f"scan of {name} ...")
        wall, result, summary, errors = run_scan(arguments, pictures, chart)
        log(f"... {wall / 60:.1f} min")
        out += section(name, description, wall, result, summary)
        with open(os.path.join(ROOT, "bench", "SCANS.md"), "w") as file:  # what is measured is kept as it comes
            file.write("\n".join(out) + "\n")
    out += ["The map of the kernel scan is docs/scan-map.png (the README shows it)."]
    text = "\n".join(out) + "\n"
    with open(os.path.join(ROOT, "bench", "SCANS.md"), "w") as file:
        file.write(text)
    print(text)


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    main()
