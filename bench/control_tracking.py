"""Whether a unit's control tracks its cells: round by round within a sweep (the correlation of
a cell's round medians with its unit's control in the same rounds), and between sweeps (how far
the cells' figures spread over sweeps of one setting, as measured and over their unit's
control). Reads sweep files; renders Markdown lines."""
import math
import statistics


def _round_medians(cell):
    return {r["round"]: statistics.median(r["samples_ns"]) for r in cell["rounds"] if r["samples_ns"]}


def _kind(cell):
    if cell["operation"] in ("upload", "download"):
        return "transfers"
    return ("processor " if cell["device"] is None else "device ") + cell["operation"]


def _control(sweep, device):
    return next((c for c in sweep.get("controls", []) if c["device"] == device), None)


def _correlation(xs, ys):
    if len(xs) < 5:
        return None
    mx, my = statistics.mean(xs), statistics.mean(ys)
    sx = math.sqrt(sum((x - mx) ** 2 for x in xs))
    sy = math.sqrt(sum((y - my) ** 2 for y in ys))
    if sx == 0 or sy == 0:
        return None
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / (sx * sy)


def within_sweeps(sweeps):
    """Per kind of cell, the median correlation of log round medians with the unit's control."""
    by_kind = {}
    for sweep in sweeps:
        for cell in sweep["cells"]:
            control = _control(sweep, cell["device"])
            if control is None:
                continue
            own, theirs = _round_medians(cell), _round_medians(control)
            rounds = sorted(set(own) & set(theirs))
            value = _correlation([math.log(own[r]) for r in rounds], [math.log(theirs[r]) for r in rounds])
            if value is not None:
                by_kind.setdefault(_kind(cell), []).append(value)
    return {kind: (statistics.median(values), len(values)) for kind, values in by_kind.items()}


def between_sweeps(sweeps):
    """Per kind of cell, the median over its cells of the standard deviation of the log figure
    over the sweeps: as measured, and over the unit's control in the same sweep."""
    figures = {}
    for sweep in sweeps:
        for cell in sweep["cells"]:
            control = _control(sweep, cell["device"])
            if control is None:
                continue
            key = (cell["picture"], cell["device"], cell["operation"])
            figures.setdefault(key, []).append((cell["median_ns"], control["median_ns"], _kind(cell)))
    by_kind = {}
    for values in figures.values():
        if len(values) < 2:
            continue
        raw = statistics.stdev(math.log(v) for v, _, _ in values)
        relative = statistics.stdev(math.log(v / c) for v, c, _ in values)
        by_kind.setdefault(values[0][2], []).append((raw, relative))
    return {kind: (statistics.median(r for r, _ in pairs), statistics.median(r for _, r in pairs), len(pairs))
            for kind, pairs in by_kind.items()}


def render(sweeps):
    lines = ["## Does the control track the cells?", ""]
    add = lines.append
    add(f"From the {len(sweeps)} default sweeps above. Within a sweep: the correlation of each cell's log round "
        "medians with its unit's control in the same rounds (median over the cells of a kind; 1 is perfect "
        "tracking, 0 none). Between sweeps: how far each cell's figure spread over the sweeps (standard deviation "
        "of its log median, in %), as measured and over its unit's control in the same sweep; the control helps "
        "where the second is the smaller.")
    add("")
    add("| kind | cells | within: correlation with the control | between: spread as measured | "
        "between: spread over the control |")
    add("|---|---:|---:|---:|---:|")
    within = within_sweeps(sweeps)
    between = between_sweeps(sweeps)
    for kind in sorted(set(within) | set(between)):
        correlation, _ = within.get(kind, (float("nan"), 0))
        raw, relative, cells = between.get(kind, (float("nan"), float("nan"), 0))
        add(f"| {kind} | {cells} | {correlation:.2f} | {100 * raw:.1f}% | {100 * relative:.1f}% |")
    add("")
    return lines
