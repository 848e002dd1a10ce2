"""What the end-to-end tests share: the built binary, the database and the feed.

The tests run under tests/db/with-mariadb.sh, which supplies the TEST_DB_*
variables. CTest supplies DBUPDATE_BINARY (the binary under test), DBUPDATE_FEED_URL
(the feed URL built into it) and, for a cross build, DBUPDATE_EMULATOR.
"""

import datetime
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
FEED_SERVER = os.path.join(HERE, "..", "feed", "feed_server.py")
SCHEMA = os.path.join(HERE, "..", "db", "schema.sql")

# The fatal line's time is local time; the binary runs in a zone of its own so
# that local time and UTC cannot be mistaken for each other.
TEST_TIME_ZONE = "DBT-5:30"
TEST_TIME_OFFSET = datetime.timedelta(hours=5, minutes=30)
FATAL_LINE = re.compile(r"^(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) (.*)\n\Z", re.S)
# A sanitized build of the binary takes its settings from these.
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")


def binary_command():
    command = shlex.split(os.environ.get("DBUPDATE_EMULATOR", ""))
    return command + [os.environ["DBUPDATE_BINARY"]]


def base_environment():
    """What every run of the binary gets besides its settings: a search path,
    the test time zone and the sanitizer settings of this test run, if any."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": TEST_TIME_ZONE}
    env.update({name: os.environ[name] for name in SANITIZER_VARIABLES if name in os.environ})
    return env


def feed_host():
    return urllib.parse.urlsplit(os.environ["DBUPDATE_FEED_URL"]).hostname


def report(*counts, status=None, total=None):
    """The report lines of a run: row counts, then the status line, then the total."""
    lines = ["Number of rows affected: %d\n" % c for c in counts]
    if status is not None:
        lines.append("Status code:  %d\n" % status)
    if total is not None:
        lines.append("Total number of rows affected: %d\n" % total)
    return "".join(lines)


class Database:
    """The throwaway server, reached as root on its Unix socket."""

    def __init__(self):
        self.socket = os.environ["TEST_DB_SOCKET"]
        self.name = os.environ["TEST_DB_NAME"]
        self.user = os.environ["TEST_DB_USER"]
        self.password = os.environ["TEST_DB_PASS"]
        self.host = os.environ["TEST_DB_HOST"]
        self.port = os.environ["TEST_DB_PORT"]

    def run(self, sql):
        """Runs SQL as root and returns the rows, each a tuple of text (NULL as None)."""
        result = subprocess.run(
            ["mariadb", "--no-defaults", "--socket=" + self.socket, "-uroot", "--batch",
             "--skip-column-names", "--raw", self.name],
            input=sql, capture_output=True, text=True, check=False)
        if result.returncode != 0:
            raise AssertionError("SQL failed: %s\n%s" % (sql, result.stderr))
        return [tuple(None if v == "NULL" else v for v in line.split("\t"))
                for line in result.stdout.splitlines()]

    def reset(self):
        """A fresh phish table and the application account's usual rights."""
        with open(SCHEMA) as f:
            schema = f.read()
        self.run("DROP TRIGGER IF EXISTS refuse_rows; DROP TABLE IF EXISTS phish;" + schema)
        self.run("GRANT SELECT, INSERT, DELETE, ALTER ON %s.* TO '%s'@'%%';" % (self.name, self.user))

    def revoke(self, privilege):
        self.run("REVOKE %s ON %s.* FROM '%s'@'%%';" % (privilege, self.name, self.user))

    def refuse_domains(self, messages):
        """A trigger that refuses a row whose Domain is a key of messages, with its message."""
        cases = " ".join("WHEN %s THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = %s;"
                         % (sql_text(domain), sql_text(message)) for domain, message in messages.items())
        # The command-line client would split the body at its semicolons.
        self.run("DELIMITER //\nCREATE TRIGGER refuse_rows BEFORE INSERT ON phish FOR EACH ROW "
                 "CASE NEW.Domain %s ELSE BEGIN END; END CASE //\nDELIMITER ;\n" % cases)

    def rows(self):
        """(Id, Domain as bytes, Reporter, Evidence) of every row, in Id order."""
        rows = self.run("SELECT Id, HEX(Domain), Reporter, Evidence FROM phish ORDER BY Id;")
        return [(int(i), bytes.fromhex(d), r, e) for i, d, r, e in rows]

    def domains(self):
        return [domain.decode() for _, domain, _, _ in self.rows()]

    def settings(self):
        return {"DB_USER": self.user, "DB_PASS": self.password, "DB_HOST": self.host,
                "DB_PORT": self.port, "DATABASE": self.name}


def sql_text(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "''") + "'"


class Feed:
    """A feed server, its test CA and the proxy, started for one answer."""

    def __init__(self, body="[]", status=200, gzip=False, http2=False, cut=0, cut_mode="close",
                 hold=None, location=None):
        """cut, cut_mode, hold and location are feed_server.py's options of those names."""
        self.dir = tempfile.mkdtemp(prefix="dbupdate-e2e-feed.")
        body_file = os.path.join(self.dir, "body")
        with open(body_file, "wb") as f:
            f.write(body if isinstance(body, bytes) else body.encode())
        command = ["/usr/bin/python3", FEED_SERVER, "--dir", self.dir, "--host", feed_host(),
                   "--status", str(status), "--body-file", body_file,
                   "--cut", str(cut), "--cut-mode", cut_mode]
        if gzip:
            command.append("--gzip")
        if http2:
            command.append("--http2")
        if hold is not None:
            command += ["--hold", hold]
        if location is not None:
            command += ["--location", location]
        self.log = open(os.path.join(self.dir, "server.log"), "wb")
        self.process = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT)
        self.env = self._wait_for_env()

    def _wait_for_env(self):
        path = os.path.join(self.dir, "env")
        deadline = time.monotonic() + 15
        while not os.path.exists(path):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise AssertionError("the feed server did not start")
            time.sleep(0.02)
        env = {}
        with open(path) as f:
            for line in f:
                for word in shlex.split(line):
                    name, _, value = word.partition("=")
                    env[name] = value
        return env

    def client_env(self):
        """What the binary needs to reach this feed as it would in production."""
        return {"HTTPS_PROXY": self.env["TEST_FEED_PROXY"], "SSL_CERT_FILE": self.env["TEST_FEED_CA_FILE"]}

    def release(self, name):
        """Lets the answer held under name go on: its body is then ["released"]."""
        url = "http://127.0.0.1:%s/?release=%s" % (self.env["TEST_FEED_PLAIN_PORT"], name)
        direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))  # whatever *_proxy says
        with direct.open(url, timeout=10) as answer:
            answer.read()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Run:
    """The outcome of one run of the binary."""

    def __init__(self, completed, started):
        self.status = completed.returncode
        self.stdout = completed.stdout.decode(errors="replace")
        self.stderr = completed.stderr.decode(errors="replace")
        self.started = started

    def fatal_message(self, case, utc_offset=TEST_TIME_OFFSET):
        """Checks that stderr is one fatal line, timestamped now in local time
        (UTC plus utc_offset); returns its message."""
        match = FATAL_LINE.match(self.stderr)
        case.assertIsNotNone(match, "not a fatal line: %r" % self.stderr)
        stamp = datetime.datetime.strptime(match.group(1), "%Y/%m/%d %H:%M:%S")
        local_now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None) + utc_offset
        case.assertLess(abs((local_now - stamp).total_seconds()), 30, self.stderr)
        return match.group(2)


class EndToEndTest(unittest.TestCase):
    """Runs the binary as an operator would: its own working directory and .env."""

    def setUp(self):
        self.db = Database()
        self.db.reset()
        self.workdir = tempfile.mkdtemp(prefix="dbupdate-e2e-run.")
        self.addCleanup(shutil.rmtree, self.workdir, True)

    def start_feed(self, *args, **kwargs):
        feed = Feed(*args, **kwargs)
        self.addCleanup(feed.close)
        return feed

    def run_dbupdate(self, feed=None, settings=None, env_file="", extra_env=None, args=(),
                     during=None, timeout=120, unset=()):
        """Runs the binary with the database settings in its environment (unless
        settings says otherwise) and env_file as its .env (None: no .env at all).
        during, if given, is called with the running process and returns before
        the run is waited for. A run that takes longer than timeout seconds is
        killed and fails the test. The variables named in unset are taken out of
        its environment."""
        if env_file is not None:
            with open(os.path.join(self.workdir, ".env"), "w") as f:
                f.write(env_file)
        env = base_environment()
        env.update(self.db.settings() if settings is None else settings)
        if feed is not None:
            env.update(feed.client_env())
        env.update(extra_env or {})
        for name in unset:
            env.pop(name, None)
        started = time.time()
        process = subprocess.Popen(binary_command() + list(args), cwd=self.workdir, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        with process:
            try:
                if during is not None:
                    during(process)
                stdout, stderr = process.communicate(timeout=timeout)
            except BaseException:
                process.kill()
                raise
        completed = subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)
        run = Run(completed, started)
        # The password must never show, whatever happened.
        for stream in (completed.stdout, completed.stderr):
            self.assertNotIn(self.db.password.encode(), stream)
        return run

    def assert_success(self, run, expected_stdout):
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.stdout, expected_stdout)
        self.assertEqual(run.status, 0)

    def assert_fatal(self, run, expected_stdout, message, utc_offset=TEST_TIME_OFFSET):
        """The run printed expected_stdout, then ended with the fatal line, its
        time that of UTC plus utc_offset; message is the exact text, or a
        compiled pattern it must match."""
        self.assertEqual(run.stdout, expected_stdout)
        self.assertEqual(run.status, 1)
        text = run.fatal_message(self, utc_offset)
        if isinstance(message, re.Pattern):
            self.assertRegex(text, message)
        else:
            self.assertEqual(text, message)
