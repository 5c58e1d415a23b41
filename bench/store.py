"""The store's targets on both backends, SQLite and a PostgreSQL server of the benchmark's own:
many writers at once, writers killed at random moments, the server stopped in the middle of a
sweep, a password that is never shown, and history and fleet over 10,000 sweeps of 50 machines.
Writes bench/STORE.md.

Usage: python3 bench/store.py ROOT [--only writers|killed|stopped|password|scale]"""
import json
import os
import random
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import BUILD, PICTURES, ROOT, SWEEP, log  # noqa: E402
from postgres import PASSWORD, Server  # noqa: E402

STORE_SCALE = os.path.join(BUILD, "bench", "store_scale")
WRITERS = 8
SWEEPS_EACH = 50


def load_average():
    with open("/proc/loadavg") as file:
        return float(file.read().split()[0])


def sweep_files(scratch, template, count):
    """`count` sweep files that differ in their date only, so that each is a sweep of its own."""
    with open(template) as file:
        base = json.load(file)
    files = []
    for i in range(count):
        base["context"]["date"] = f"2027-02-{1 + i // 1440:02d}T{i // 60 % 24:02d}:{i % 60:02d}:00+0000"
        path = os.path.join(scratch, f"sweep-{i:04d}.json")
        with open(path, "w") as file:
            json.dump(base, file)
        files.append(path)
    return files


class Backend:
    """A store on one backend: its name for --store and the queries that check it."""

    def __init__(self, kind, scratch, server):
        self.kind, self.scratch, self.server = kind, scratch, server
        self.count = 0

    def fresh(self):
        self.count += 1
        if self.kind == "sqlite":
            self.path = os.path.join(self.scratch, f"store-{self.count}.db")
            self.location = self.path
        else:
            self.database = self.server.fresh_database()
            self.location = self.server.socket_uri(self.database)
        return self.location

    def query(self, sql):
        if self.kind == "sqlite":
            return subprocess.run(["python3", "-c", "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]);"
                                   "print('\\n'.join('|'.join(map(str,r)) for r in c.execute(sys.argv[2])))",
                                   self.path, sql], check=True, capture_output=True, text=True).stdout.strip()
        return self.server.psql(self.database, sql).strip()

    def own_check(self):
        """SQLite's integrity check, or PostgreSQL's amcheck of every table and index."""
        if self.kind == "sqlite":
            return self.query("PRAGMA integrity_check")
        done = subprocess.run([os.path.join(self.server.bin, "pg_amcheck"), "--install-missing", "-d", self.database,
                               "-h", self.server.folder, "-p", str(self.server.port), "-U", "filterbench"],
                              capture_output=True, text=True)
        return "ok" if done.returncode == 0 else f"pg_amcheck status {done.returncode}: {done.stdout[-300:]}"

    def whole(self, cells_a_sweep):
        """How many sweeps are stored, how many of them twice (by their digest), and how many do
        not hold every cell of their file."""
        stored = int(self.query("SELECT count(*) FROM sweeps"))
        twice = int(self.query("SELECT count(*) FROM (SELECT digest FROM sweeps GROUP BY digest "
                               "HAVING count(*) > 1) d"))
        partial = int(self.query(f"SELECT count(*) FROM sweeps s WHERE (SELECT count(*) FROM cells c "
                                 f"WHERE c.sweep = s.id) <> {cells_a_sweep}"))
        return stored, twice, partial


def start_writers(files, location):
    writers = []
    for w in range(WRITERS):
        mine = files[w * SWEEPS_EACH:(w + 1) * SWEEPS_EACH]
        writers.append(subprocess.Popen([SWEEP, "import", *mine, "--store", location], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, start_new_session=True))
    return writers


def writers_section(add, backends, files, cells_a_sweep):
    add(f"{WRITERS} writer processes, each `filterbench-sweep import` of {SWEEPS_EACH} sweep files of its own "
        f"(each file a transaction), all started at once into one new store; load {load_average():.1f}:\n")
    add("| store | wall | sweeps stored | stored twice | not whole | writers failed | store's own check |")
    add("|---|---|---|---|---|---|---|")
    for backend in backends:
        location = backend.fresh()
        began = time.monotonic()
        writers = start_writers(files, location)
        failed = 0
        for writer in writers:
            _, err = writer.communicate(timeout=600)
            failed += writer.returncode != 0
            if writer.returncode != 0:
                log(f"a writer failed: {err[-400:]}")
        wall = time.monotonic() - began
        stored, twice, partial = backend.whole(cells_a_sweep)
        add(f"| {backend.kind} | {wall:.1f} s | {stored} of {len(files)} | {twice} | {partial} | {failed} | "
            f"{backend.own_check()} |")
    add("")


def killed_section(add, backends, files, cells_a_sweep):
    rounds = 3
    add(f"The same {WRITERS} writers, each killed (SIGKILL) at a random moment from 0.05 to 2 s after the start, "
        f"{rounds} times into one store; then every writer run again to its end (a sweep stored already is "
        f"skipped). Load {load_average():.1f}:\n")
    add("| store | sweeps after the kills | stored twice | not whole | store's own check | after the re-runs | "
        "stored twice | not whole |")
    add("|---|---|---|---|---|---|---|---|")
    chance = random.Random(7)
    for backend in backends:
        location = backend.fresh()
        for _ in range(rounds):
            writers = start_writers(files, location)
            timers = [threading.Timer(chance.uniform(0.05, 2.0), os.killpg, (writer.pid, signal.SIGKILL))
                      for writer in writers]
            for timer in timers:
                timer.start()
            for writer in writers:
                writer.communicate(timeout=600)
            for timer in timers:
                timer.cancel()
        killed = backend.whole(cells_a_sweep)
        check = backend.own_check()
        for writer in start_writers(files, location):
            writer.communicate(timeout=600)
        again = backend.whole(cells_a_sweep)
        add(f"| {backend.kind} | {killed[0]} | {killed[1]} | {killed[2]} | {check} | {again[0]} of {len(files)} | "
            f"{again[1]} | {again[2]} |")
    add("")


def sweep_command(location, folder):
    return [SWEEP, "--picture", "Zatisi.jpg", "--picture", "Dum.jpg", "--units", "cpu", "--rounds", "4",
            "--json", os.path.join(folder, "sweep.json"), "--markdown", os.path.join(folder, "sweep.md"),
            "--store", location]


def stopped_section(add, server, backend):
    add("A sweep of two pictures on the processor storing into the server, the server stopped (`pg_ctl stop "
        f"-m fast`) while it measures; load {load_average():.1f}:\n")
    location = backend.fresh()
    folder = os.path.join(backend.scratch, "stopped")
    os.mkdir(folder)
    sweep = subprocess.Popen(sweep_command(location, folder), cwd=PICTURES, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    for _ in range(500):
        if server.psql(backend.database, "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                                          "'filterbench-sweep'").strip() == "1":
            break
        time.sleep(0.02)
    time.sleep(1.0)
    server.stop()
    _, err = sweep.communicate(timeout=600)
    server.start()
    said = [line for line in err.splitlines() if "not stored" in line]
    add(f"- status {sweep.returncode}; it said: \"{said[-1] if said else err[-300:]}\"")
    hint = re.search(r"store it later with: (filterbench-sweep import \S+ --store \S+)", err)
    if hint:
        words = shlex.split(hint.group(1))
        kept = words[2]
        done = subprocess.run([SWEEP, *words[1:]], cwd=PICTURES, capture_output=True, text=True)
        exported = os.path.join(folder, "exported.json")
        subprocess.run([SWEEP, "export", "@latest", "-o", exported, "--store", location], check=True,
                       capture_output=True)
        with open(os.path.join(PICTURES, kept) if not os.path.isabs(kept) else kept) as file:
            kept_cells = json.load(file)["cells"]
        with open(exported) as file:
            stored_cells = json.load(file)["cells"]
        same = [c["rounds"] for c in kept_cells] == [c["rounds"] for c in stored_cells]
        add(f"- the command it gave, run after the server started again: status {done.returncode}; the stored "
            f"sweep's {len(stored_cells)} cells and every sample {'the same as' if same else 'DIFFERENT from'} "
            f"the kept file's")
    else:
        add("- no command to store it was given")
    add("")


def password_section(add, server, backend):
    add("A sweep storing into the server by a URI with the password in it (over the loopback port, where the "
        "server asks for it), then `history`, `fleet --json`, `export` and a refused wrong password; the password "
        "looked for in every process's command line (`ps`, every 20 ms while the sweep ran), every output and "
        "file, and a dump of the whole database (`pg_dump`):\n")
    backend.fresh()
    location = server.password_uri(backend.database)
    folder = os.path.join(backend.scratch, "password")
    os.mkdir(folder)
    titles = []
    sweep = subprocess.Popen(sweep_command(location, folder), cwd=PICTURES, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    samples = 0
    while sweep.poll() is None:
        titles.append(subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout)
        samples += 1
        time.sleep(0.02)
    out, err = sweep.communicate()
    # The first 100 ms: the process loading its libraries, before its own code hides the password
    # from its arguments.
    early = sum(title.count(PASSWORD) for title in titles[:5])
    texts = [out, err] + titles[5:]
    for arguments in (["history"], ["fleet", "--json", os.path.join(folder, "fleet.json")],
                      ["export", "@latest", "-o", os.path.join(folder, "exported.json")]):
        done = subprocess.run([SWEEP, *arguments, "--store", location], capture_output=True, text=True)
        texts += [done.stdout, done.stderr]
    wrong = location.replace(PASSWORD, "Wrong" + PASSWORD)
    refused = subprocess.run([SWEEP, "history", "--store", wrong], capture_output=True, text=True)
    texts += [refused.stdout, refused.stderr]
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), errors="replace") as file:
            texts.append(file.read())
    dump = subprocess.run(["pg_dump", server.socket_uri(backend.database)], capture_output=True, text=True).stdout
    texts.append(dump)
    found = sum(text.count(PASSWORD) for text in texts)
    shown = sum(text.count("postgresql://filterbench@127.0.0.1") for text in texts)
    add(f"- the sweep: status {sweep.returncode}; {samples} samples of every process's command line; "
        f"{len(os.listdir(folder))} files; a dump of {len(dump) // 1000} kB")
    add(f"- the wrong password: status {refused.returncode}, \"{refused.stderr.strip()[:160]}\"")
    add(f"- the password found {found} times; the URI shown without it {shown} times; in the command lines of "
        f"the sweep's first 100 ms (before its own code runs), {early} times\n")


def timed(arguments, prefix):
    runs = []
    for _ in range(6):
        began = time.monotonic()
        subprocess.run(prefix + [SWEEP, *arguments], check=True, capture_output=True)
        runs.append(time.monotonic() - began)
    return statistics.median(runs[1:]) * 1000


def scale_section(add, backends, template):
    add("10,000 copies of a default sweep's file from 50 machines (each its own host and driver), stored by "
        "`bench/store_scale`; wall time of each command, median of 5 runs after one to warm the caches:\n")
    add("| store | made in | command | all cores | 2 cores (taskset -c 0,1) | load |")
    add("|---|---|---|---|---|---|")
    for backend in backends:
        location = backend.fresh()
        began = time.monotonic()
        subprocess.run([STORE_SCALE, template, location, "10000", "50"], check=True, capture_output=True)
        made = time.monotonic() - began
        fleet_file = os.path.join(backend.scratch, "fleet.json")
        for name, arguments in (("history 3840x2160 gpu0 canny --json", ["history", "3840x2160", "gpu0", "canny",
                                                                          "--json"]),
                                ("fleet --json FILE", ["fleet", "--json", fleet_file])):
            figures = [timed(arguments + ["--store", location], prefix) for prefix in ([], ["taskset", "-c", "0,1"])]
            add(f"| {backend.kind} | {made:.0f} s | `{name}` | {figures[0]:.0f} ms | {figures[1]:.0f} ms | "
                f"{load_average():.1f} |")
        with open(fleet_file) as file:
            fleet = json.load(file)
        log(f"{backend.kind}: the fleet found {len(fleet['machines'])} machines")
        if backend.kind == "sqlite":
            os.remove(backend.path)
    add("")


def main():
    only = sys.argv[sys.argv.index("--only") + 1] if "--only" in sys.argv else ""
    lines = []
    add = lines.append
    add("# The store on both backends\n")
    add(f"Measured by `bench/store.py` on {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {os.cpu_count()} "
        "cores; PostgreSQL is a server of the benchmark's own on the same machine (initdb's defaults, a Unix "
        "socket).\n")
    with tempfile.TemporaryDirectory() as scratch:
        server = Server(scratch)
        try:
            backends = [Backend("sqlite", scratch, server), Backend("postgresql", scratch, server)]
            template = os.path.join(scratch, "template.json")
            if os.environ.get("FILTERBENCH_BENCH_TEMPLATE"):  # a trial run of the script itself
                shutil.copy(os.environ["FILTERBENCH_BENCH_TEMPLATE"], template)
            else:
                log("a default sweep as the template ...")
                subprocess.run([SWEEP, "--quiet", "--json", template], cwd=PICTURES, check=True,
                               capture_output=True)
            with open(template) as file:
                document = json.load(file)
            cells_a_sweep = len(document["cells"]) + len(document.get("controls", []))
            files = sweep_files(scratch, template, WRITERS * SWEEPS_EACH)
            sections = [("writers", "## Many writers at once", lambda: writers_section(add, backends, files,
                                                                                       cells_a_sweep)),
                        ("killed", "## Writers killed", lambda: killed_section(add, backends, files, cells_a_sweep)),
                        ("stopped", "## The server stopped in the middle of a sweep",
                         lambda: stopped_section(add, server, backends[1])),
                        ("password", "## A password never shown", lambda: password_section(add, server, backends[1])),
                        ("scale", "## History and fleet at scale", lambda: scale_section(add, backends, template))]
            for name, heading, measure in sections:
                if only in ("", name):
                    log(heading[3:] + " ...")
                    add(heading + "\n")
                    measure()
        finally:
            server.stop()
    text = "\n".join(lines) + "\n"
    print(text)
    with open(os.path.join(ROOT, "bench", "STORE.md"), "w") as file:
        file.write(text)


if __name__ == "__main__":
    main()
