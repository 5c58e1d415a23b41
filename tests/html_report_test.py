#!/usr/bin/env python3
"""The HTML pages of a small sweep, a scan (over one axis and over two), its comparison, an A/B run, a history
and a fleet, made by the real filterbench-sweep and opened in a real browser: no script error, every cell's time
per call as the JSON holds it, sorting by a column, no sideways scrolling at 400 px, each verdict shown."""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser  # noqa: E402

binary = sys.argv[1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


def write_pgm(path, width, height, seed):
    generator = random.Random(seed)
    pixels = bytes(generator.randrange(256) for _ in range(width * height))
    with open(path, "wb") as file:
        file.write(b"P5 %d %d 255\n" % (width, height) + pixels)


def sweep(*arguments):
    run = subprocess.run([binary, *arguments], cwd=work, capture_output=True, text=True, timeout=600)
    if run.returncode != 0:
        raise SystemExit(f"filterbench-sweep {' '.join(arguments)} ended {run.returncode}:\n{run.stderr}")
    return run


def milliseconds(ns):  # as the sweep's tables write a time per call
    ms = ns / 1e6
    return "%.*f" % (4 if ms < 1 else 3 if ms < 10 else 2 if ms < 1000 else 1, ms)


def picture_label(name, size):
    file = name.rsplit("/", 1)[-1]
    return size if file == size else f"{size} {file}"


def self_contained(name):
    text = open(os.path.join(work, name), encoding="utf-8").read()
    check(len(text.encode()) < 1_000_000, f"{name}: {len(text)} bytes, more than 1 MB")
    for reference in ("src=", "href=", "url(", "@import", "https:"):
        check(reference not in text, f"{name} reaches outside itself: {reference}")
    check(text.replace('xmlns="http://www.w3.org/2000/svg"', "").find("http:") < 0, f"{name} names an address")


def opened(browser, name):
    browser.open(os.path.join(work, name))
    errors = [entry["message"] for entry in browser.console() if entry["level"] == "SEVERE"]
    check(not errors, f"{name}: errors in the browser's console: {errors}")


TABLE_TEXT = """
const table = [...document.querySelectorAll('table')].find(t => [...t.tHead.rows[0].cells].some(c => c.textContent.trim() == arguments[0]));
if (!table) return null;
const headers = [...table.tHead.rows[0].cells].map(c => c.textContent.trim());
return {headers: headers, rows: [...table.tBodies[0].rows].map(r => [...r.cells].map(c => c.textContent.trim())),
        values: [...table.tBodies[0].rows].map(r => [...r.cells].map(c => c.getAttribute('data-value')))};
"""

CLICK_HEADER = """
const button = [...document.querySelectorAll('th button')].find(b => b.textContent.trim() == arguments[0]);
button.click();
"""

WIDTHS = "return [document.documentElement.scrollWidth, document.documentElement.clientWidth];"
# Each table's width against its box's: a table wider than its box scrolls sideways in it.
TABLE_WIDTHS = ("return [...document.querySelectorAll('table')].map(t => "
                "[t.caption ? t.caption.textContent : '', t.scrollWidth, t.parentElement.clientWidth]);")
SHOW_ALL_COLUMNS = "document.querySelectorAll('input.all-columns').forEach(box => box.click());"


def sweep_page(browser, results):
    opened(browser, "run.html")
    table = browser.run(TABLE_TEXT, "ms per call")
    check(table is not None, "run.html: no cells table")
    if table is None:
        return
    column = {name: table["headers"].index(name) for name in ("picture", "unit", "operation", "ms per call")}
    shown = {(row[column["picture"]], row[column["unit"]], row[column["operation"]]): row[column["ms per call"]]
             for row in table["rows"]}
    check(len(shown) == len(results["cells"]), f"run.html shows {len(shown)} cells, the JSON holds {len(results['cells'])}")
    for cell in results["cells"]:
        key = (picture_label(cell["picture"], cell["size"]), cell["device"] or "cpu", cell["operation"])
        check(shown.get(key) == milliseconds(cell["per_call_ns"]),
              f"run.html: {key} shows {shown.get(key)}, the JSON {milliseconds(cell['per_call_ns'])}")
    summary = browser.run("return document.querySelector('ul.answer').textContent;")
    check("filter2d on gpu0" in summary and "Precision:" in summary, f"run.html: the summary is not the answer: {summary}")

    for click, ordered in ((1, sorted), (2, lambda values: sorted(values, reverse=True))):
        browser.run(CLICK_HEADER, "ms per call")
        values = [float(row[column["ms per call"]]) for row in browser.run(TABLE_TEXT, "ms per call")["values"]]
        check(values == ordered(values), f"run.html: after {click} click(s) the column is not sorted: {values}")
    browser.run(CLICK_HEADER, "operation")
    operations = [row[column["operation"]] for row in browser.run(TABLE_TEXT, "ms per call")["rows"]]
    check(operations == sorted(operations), f"run.html: text column not sorted: {operations}")

    browser.resize(400, 800)
    scroll, client = browser.run(WIDTHS)
    check(scroll <= client, f"run.html at 400 px scrolls sideways: {scroll} px of content in {client} px")
    # At that width the cells and the speed-ups show their key columns without scrolling in
    # their boxes either; the switch above each shows every column.
    for caption, width, box in browser.run(TABLE_WIDTHS):
        check(width <= box, f"run.html at 400 px: the table {caption[:40]!r} is {width} px in a {box} px box")
    browser.run(SHOW_ALL_COLUMNS)
    shown = browser.run("return [...document.querySelectorAll('th.more')].filter(th => th.offsetWidth > 0).length;")
    check(shown > 0, "run.html at 400 px: the switch shows no further column")
    browser.resize(1280, 900)


def scan_page(browser, scan):
    """A scan's map: a square a speed-up, each with its figure, and the answer across the kernels."""
    opened(browser, "scan.html")
    squares = browser.run("return [...document.querySelectorAll('svg[aria-labelledby^=scan0] rect title')]"
                          ".map(t => t.textContent);")
    check(len(squares) == len(scan["speedups"]), f"scan.html: {len(squares)} squares, {len(scan['speedups'])} speed-ups")
    for speedup in scan["speedups"]:
        name = f"{speedup.get('kernel_size', 5)} at {speedup['size']}: "
        check(any(square.startswith(name) for square in squares), f"scan.html: no square for {name} in {squares}")
    summary = browser.run("return document.querySelector('ul.answer').textContent;")
    check("filter2d on gpu0 across kernel sizes:" in summary, f"scan.html: no answer across the kernels: {summary}")
    browser.resize(400, 800)
    scroll, client = browser.run(WIDTHS)
    check(scroll <= client, f"scan.html at 400 px scrolls sideways: {scroll} in {client}")
    browser.resize(1280, 900)


def two_axis_page(browser, axes):
    """A scan over two axes: beside the map by picture, the largest picture's map of one axis by the other."""
    opened(browser, "axes.html")
    squares = browser.run("return [...document.querySelectorAll('svg[aria-labelledby^=axes0-0] rect title')]"
                          ".map(t => t.textContent);")
    largest = max(axes["speedups"], key=lambda s: s["megapixels"])["size"]
    expected = [s for s in axes["speedups"] if s["size"] == largest]
    check(len(squares) == len(expected) == 4, f"axes.html: {len(squares)} squares at {largest}, {len(expected)} speed-ups")
    for speedup in expected:
        name = f"{speedup.get('content', 'natural')}, {speedup.get('pixel_type', '8UC1')}: "
        check(any(square.startswith(name) for square in squares), f"axes.html: no square for {name} in {squares}")
    browser.resize(400, 800)
    scroll, client = browser.run(WIDTHS)
    check(scroll <= client, f"axes.html at 400 px scrolls sideways: {scroll} in {client}")
    browser.resize(1280, 900)


def comparison_page(browser, name, comparison):
    opened(browser, name)
    shown = browser.run("return [...document.querySelectorAll('td.faster,td.slower,td.same,td.undecided')]"
                        ".map(td => [td.className.split(' ')[0], td.textContent.trim()]);")
    expected = [versus["verdict"] for cell in comparison["cells"] for versus in cell["versus_first"]]
    check([verdict for verdict, _ in shown] == expected, f"{name}: verdicts {shown}, the JSON {expected}")
    check(all(text.startswith(verdict) for verdict, text in shown), f"{name}: verdict words differ: {shown}")
    browser.resize(400, 800)
    scroll, client = browser.run(WIDTHS)
    check(scroll <= client, f"{name} at 400 px scrolls sideways: {scroll} in {client}")
    browser.resize(1280, 900)


work = tempfile.mkdtemp(prefix="filterbench-html-")
try:
    write_pgm(os.path.join(work, "small.pgm"), 64, 48, 1)
    write_pgm(os.path.join(work, "larger.pgm"), 160, 120, 2)
    quick = ["--picture", "small.pgm", "--picture", "larger.pgm", "--rounds", "3", "--min-samples", "3",
             "--max-samples", "6", "--quiet", "--store", "runs.db"]
    sweep(*quick, "--json", "run.json", "--html", "run.html")
    sweep(*quick, "--json", "run2.json")
    sweep("compare", "run.json", "run2.json", "--json", "compare.json", "--html", "compare.html")
    sweep("show", "run.json", "--html", "shown.html")
    sweep("history", "64x48", "cpu", "canny", "--store", "runs.db", "--html", "history.html")
    sweep("fleet", "--store", "runs.db", "--html", "fleet.html", "--json", "fleet.json")
    sweep("ab", "--variant", "A", "--variant", "B", "--picture", "small.pgm", "--units", "cpu", "--rounds", "3",
          "--min-samples", "3", "--max-samples", "6", "--quiet", "--json", "ab.json", "--html", "ab.html")
    sweep("--picture", "small.pgm", "--picture", "larger.pgm", "--ops", "filter2d", "--kernel-size", "3,15", "--rounds", "3",
          "--min-samples", "3", "--max-samples", "6", "--quiet", "--json", "scan.json", "--html", "scan.html")
    sweep("--picture", "small.pgm", "--picture", "larger.pgm", "--ops", "filter2d", "--types", "8UC1,8UC4", "--content",
          "natural,flat", "--rounds", "3", "--min-samples", "3", "--max-samples", "6", "--quiet", "--json", "axes.json",
          "--html", "axes.html")
    results = json.load(open(os.path.join(work, "run.json")))
    check(open(os.path.join(work, "shown.html")).read() == open(os.path.join(work, "run.html")).read(),
          "show --html of the sweep's file differs from the sweep's own page")
    for page in ("run.html", "compare.html", "history.html", "ab.html", "scan.html", "fleet.html", "axes.html"):
        self_contained(page)

    with Browser() as browser:
        sweep_page(browser, results)
        scan_page(browser, json.load(open(os.path.join(work, "scan.json"))))
        two_axis_page(browser, json.load(open(os.path.join(work, "axes.json"))))
        comparison_page(browser, "compare.html", json.load(open(os.path.join(work, "compare.json"))))
        comparison_page(browser, "ab.html", json.load(open(os.path.join(work, "ab.json")))["comparison"])
        opened(browser, "history.html")
        rows = browser.run(TABLE_TEXT, "ms per call")["rows"]
        check(len(rows) == 2, f"history.html: {len(rows)} sweeps, 2 stored")
        marks = browser.run("return document.querySelectorAll('svg[role=img] circle').length;")
        check(marks >= 2, f"history.html: {marks} marks drawn for 2 sweeps")
        fleet = json.load(open(os.path.join(work, "fleet.json")))
        opened(browser, "fleet.html")
        shown = browser.run(TABLE_TEXT, "machine")
        check(shown is not None and len(shown["rows"]) == len(fleet["machines"]),
              f"fleet.html: {shown and len(shown['rows'])} machines shown, {len(fleet['machines'])} in the store")
        if shown:
            check(shown["rows"][0][0] == fleet["machines"][0]["fingerprint"], "fleet.html: the newest machine first")
            check("canny on gpu0" in shown["rows"][0][4], f"fleet.html: no answer shown: {shown['rows'][0][4]}")
        browser.resize(400, 800)
        scroll, client = browser.run(WIDTHS)
        check(scroll <= client, f"fleet.html at 400 px scrolls sideways: {scroll} px of content in {client} px")
        for caption, width, box in browser.run(TABLE_WIDTHS):
            check(width <= box, f"fleet.html at 400 px: the table {caption[:40]!r} is {width} px in a {box} px box")
        browser.resize(1280, 900)
finally:
    shutil.rmtree(work, ignore_errors=True)

if failures:
    sys.exit(f"{len(failures)} check(s) failed")
print("HTML report test: passed")
