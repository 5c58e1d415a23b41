"""Whether a unit's controls track its cells: round by round within a sweep (the correlation of
a cell's round medians with a control of its unit in the same rounds), and between sweeps (how
far the cells' figures spread over sweeps of one setting, as measured and over each control of
their unit). Reads sweep files; renders Markdown lines."""
import math
import statistics


def _round_medians(cell):
    return {r["round"]: statistics.median(r["samples_ns"]) for r in cell["rounds"] if r["samples_ns"]}


SMALL = ("512x512", "1024x1024", "1920x1024")
CONTROLS = ("control", "copy")  # the kernel's (or the processor's arithmetic) and the device's copy


def _kind(cell):
    if cell["operation"] in ("upload", "download"):
        return ("small" if cell["size"] in SMALL else "large") + " pictures' transfers"
    return ("processor " if cell["device"] is None else "device ") + cell["operation"]


def _control(sweep, device, operation):
    return next((c for c in sweep.get("controls", [])
                 if c["device"] == device and c.get("operation", "control") == operation), None)


def _correlation(xs, ys):
    if len(xs) < 5:
        return None
    mx, my = statistics.mean(xs), statistics.mean(ys)
    sx = math.sqrt(sum((x - mx) ** 2 for x in xs))
    sy = math.sqrt(sum((y - my) ** 2 for y in ys))
    if sx == 0 or sy == 0:
        return None
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / (sx * sy)


def within_sweeps(sweeps, operation):
    """Per kind of cell, the median correlation of log round medians with one of the unit's controls."""
    by_kind = {}
    for sweep in sweeps:
        for cell in sweep["cells"]:
            control = _control(sweep, cell["device"], operation)
            if control is None:
                continue
            own, theirs = _round_medians(cell), _round_medians(control)
            rounds = sorted(set(own) & set(theirs))
            value = _correlation([math.log(own[r]) for r in rounds], [math.log(theirs[r]) for r in rounds])
            if value is not None:
                by_kind.setdefault(_kind(cell), []).append(value)
    return {kind: (statistics.median(values), len(values)) for kind, values in by_kind.items()}


def between_sweeps(sweeps, operation):
    """Per kind of cell, the median over its cells of the standard deviation of the log figure
    over the sweeps: as measured, and over one of the unit's controls in the same sweep."""
    figures = {}
    for sweep in sweeps:
        for cell in sweep["cells"]:
            control = _control(sweep, cell["device"], operation)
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
    lines = ["## Do the controls track the cells?", ""]
    add = lines.append
    add(f"From the {len(sweeps)} default sweeps above. Within a sweep: the correlation of each cell's log round "
        "medians with a control of its unit in the same rounds (median over the cells of a kind; 1 is perfect "
        "tracking, 0 none). Between sweeps: how far each cell's figure spread over the sweeps (standard deviation "
        "of its log median, in %), as measured and over a control of its unit in the same sweep; a control helps "
        "where the spread over it is the smaller. `kernel` is the unit's arithmetic (on a device, our kernel), "
        "`copy` the device's small buffer copied there and back; a small picture is one of 1920x1024 or less.")
    add("")
    add("| kind | cells | within: kernel | within: copy | between: as measured | between: over kernel | "
        "between: over copy |")
    add("|---|---:|---:|---:|---:|---:|---:|")
    within = {operation: within_sweeps(sweeps, operation) for operation in CONTROLS}
    between = {operation: between_sweeps(sweeps, operation) for operation in CONTROLS}
    nothing = (float("nan"), float("nan"), 0)

    def number(value, scale=1, unit=""):
        return "-" if math.isnan(value) else f"{scale * value:.{1 if unit else 2}f}{unit}"

    for kind in sorted(set(within["control"]) | set(between["control"])):
        raw, over_kernel, cells = between["control"].get(kind, nothing)
        _, over_copy, _ = between["copy"].get(kind, nothing)
        add(f"| {kind} | {cells} | {number(within['control'].get(kind, nothing)[0])} | "
            f"{number(within['copy'].get(kind, nothing)[0])} | {number(raw, 100, '%')} | "
            f"{number(over_kernel, 100, '%')} | {number(over_copy, 100, '%')} |")
    add("")
    return lines
