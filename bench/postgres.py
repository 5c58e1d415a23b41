"""A PostgreSQL server of the benchmark's own, as the tests have one: initdb into a scratch
folder, a socket there (no password) and a loopback port (a password needed), run as the
postgres (or nobody) user under root, stopped at the end."""
import glob
import os
import pwd
import shutil
import socket
import subprocess

PASSWORD = "bench-Pw_7c1e5"


def server_programs():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"))
    if found:
        return os.path.dirname(found[-1])
    on_path = shutil.which("pg_ctl")
    if on_path:
        return os.path.dirname(on_path)
    raise SystemExit("PostgreSQL's server is not installed: run scripts/setup.sh --tests")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Server:
    def __init__(self, scratch):
        self.folder = os.path.join(scratch, "postgresql")
        os.mkdir(self.folder, 0o700)
        self.bin = server_programs()
        self.port = free_port()
        self.as_user = []
        if os.geteuid() == 0:
            user = "postgres"
            try:
                account = pwd.getpwnam(user)
            except KeyError:
                user, account = "nobody", pwd.getpwnam("nobody")
            os.chown(scratch, account.pw_uid, account.pw_gid)
            os.chown(self.folder, account.pw_uid, account.pw_gid)
            self.as_user = ["runuser", "-u", user, "--"]
        password_file = os.path.join(self.folder, "password")
        with open(password_file, "w") as file:
            file.write(PASSWORD + "\n")
        if self.as_user:
            os.chown(password_file, account.pw_uid, account.pw_gid)
        self.run("initdb", "-D", self.data(), "-U", "filterbench", f"--pwfile={password_file}",
                 "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C")
        self.databases = 0
        self.start()

    def data(self):
        return os.path.join(self.folder, "data")

    def run(self, program, *arguments):
        subprocess.run(self.as_user + [os.path.join(self.bin, program), *arguments], check=True,
                       capture_output=True)

    def start(self):
        self.run("pg_ctl", "-D", self.data(), "-w", "-t", "60", "-l", os.path.join(self.folder, "log"),
                 "-o", f"-k {self.folder} -p {self.port} -c listen_addresses=127.0.0.1 -c max_connections=200",
                 "start")

    def stop(self):
        self.run("pg_ctl", "-D", self.data(), "-w", "-t", "60", "-m", "fast", "stop")

    def socket_uri(self, database):
        return f"postgresql://filterbench@/{database}?host={self.folder}&port={self.port}"

    def password_uri(self, database):
        return f"postgresql://filterbench:{PASSWORD}@127.0.0.1:{self.port}/{database}"

    def psql(self, database, sql):
        """The query's rows, as psql prints them unaligned."""
        return subprocess.run(["psql", "-XAtq", self.socket_uri(database), "-c", sql], check=True,
                              capture_output=True, text=True).stdout

    def fresh_database(self):
        self.databases += 1
        name = f"bench_{self.databases}"
        self.psql("postgres", f"CREATE DATABASE {name}")
        return name
