"""End-to-end runs of the built binary where the process itself is at stake:
text from outside in the fatal line, standard descriptors that are closed or
cannot be written, standard error that is the journal, a core dump, memory
that runs out, and a .env that is not a regular file. Each group runs against
a throwaway MariaDB of its own."""

import datetime
import json
import os
import re
import resource
import signal
import subprocess
import time
import unittest

from faults_test import wait_until
from harness import FATAL_LINE, EndToEndTest, Run, base_environment, binary_command, report
from rogue_mysql_server import RogueMysqlServer
import mysql_wire as wire  # noqa: E402  (on the path once rogue_mysql_server is imported)

REPORT_NOT_WRITTEN = "Can't write the report to standard output: "
# A message that names no cause: a library call that failed for lack of
# memory left its error text empty.
CAUSELESS = re.compile(r'^(|Error \d+: ?|Get "[^"]+": ?)$')
NOT_ONE_FATAL_LINE = "not one fatal line: "
# What a TLS library's constructor prints when it fails, before any code of
# the program runs.
LIBRARY_CONSTRUCTOR_FAILED = ("Error in GnuTLS initialization: ", "Error in auto_init()")


class RunFaultTest(EndToEndTest):
    def run_redirected(self, feed, shell_redirections="", command_prefix=(), stdout=None,
                       stderr=None, extra_env=None, env_file=""):
        """Runs the binary through the shell with the given redirections (such
        as ">&-"), stdout and stderr going to the given files or descriptors
        (a pipe each by default). Returns a Run."""
        if env_file is not None:
            with open(os.path.join(self.workdir, ".env"), "w") as f:
                f.write(env_file)
        env = base_environment()
        env.update(self.db.settings())
        if feed is not None:
            env.update(feed.client_env())
        env.update(extra_env or {})
        command = ["/bin/sh", "-c", 'exec "$@" ' + shell_redirections, "sh"]
        command += list(command_prefix) + binary_command()
        started = time.time()
        completed = subprocess.run(
            command, cwd=self.workdir, env=env, timeout=120,
            stdout=subprocess.PIPE if stdout is None else stdout,
            stderr=subprocess.PIPE if stderr is None else stderr)
        # What went to a file instead of a pipe is not seen here.
        completed.stdout = completed.stdout or b""
        completed.stderr = completed.stderr or b""
        for stream in (completed.stdout, completed.stderr):
            self.assertNotIn(self.db.password.encode(), stream)
        return Run(completed, started)


class FatalLineTextTest(RunFaultTest):
    """Text from outside reaches the fatal line escaped, so that it stays one
    line that no one can forge a second line into."""

    def test_duplicate_domains_under_a_unique_key(self):
        cases = [
            ("x.example\n2099/01/01 00:00:00 forged line", r"x.example\x0A2099/01/01 00:00:00 forged line"),
            ("carriage.example\r", r"carriage.example\x0D"),
            ("\u00fcmlaut.example", "\u00fcmlaut.example"),
            ("evil\u202egnp.example\u20282099/01/01 00:00:00 forged",
             r"evil\xE2\x80\xAEgnp.example\xE2\x80\xA82099/01/01 00:00:00 forged"),
            ("back\\slash\\x41.example", r"back\slash\x5Cx41.example"),
        ]
        for domain, shown in cases:
            with self.subTest(domain=domain):
                self.db.reset()
                self.db.run("ALTER TABLE phish ADD UNIQUE KEY unique_domain (Domain(255));")
                feed = self.start_feed(json.dumps(["before.example", domain, domain]))
                run = self.run_dbupdate(feed)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                for raw in "\u2028\u2029\u202e":
                    self.assertNotIn(raw, run.stderr)
                self.assert_fatal(run, report(0, 0, 1, 1, status=200), re.compile(
                    r"^Error 1062 \(23000\): Duplicate entry '%s' for key 'unique_domain'$" % re.escape(shown)))
                self.assertEqual(self.db.domains()[2:], ["before.example", domain])

    def test_error_message_of_a_rogue_server(self):
        message = b"line one\nline two \x1b[31mred\x1b[0m \xff\xfe\xc3(, \xc3\xbc stays"
        server = RogueMysqlServer("DELETE FROM phish;", answer=[wire.error_packet(1064, "42000", message)])
        self.addCleanup(server.stop)
        settings = dict(self.db.settings(), DB_HOST="127.0.0.1", DB_PORT=str(server.port))
        run = self.run_dbupdate(self.start_feed("[]"), settings=settings)
        self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
        self.assert_fatal(run, "", "Error 1064 (42000): line one\\x0Aline two \\x1B[31mred\\x1B[0m "
                                   "\\xFF\\xFE\\xC3(, \u00fc stays")


class StandardStreamTest(RunFaultTest):
    """Standard descriptors that are closed, or that cannot take the report;
    standard error that is the journal."""

    def test_closed_standard_descriptors_change_nothing(self):
        for redirections in [">&-", "<&- >&- 2>&-", "<&-"]:
            with self.subTest(redirections=redirections):
                self.db.reset()
                feed = self.start_feed('["closed.example", "second.example"]')
                run = self.run_redirected(feed, redirections)
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(run.stderr, "")
                self.assertEqual(self.db.domains()[2:], ["closed.example", "second.example"])

    def test_report_that_cannot_be_written_ends_the_run(self):
        cases = [
            # (what stdout is, the system's text for the failed write)
            ("a pipe whose reader is gone", "Broken pipe"),
            ("a full disk", "No space left on device"),
        ]
        for what, cause in cases:
            with self.subTest(stdout=what):
                self.db.reset()
                if what == "a full disk":
                    stdout = open("/dev/full", "wb")
                else:
                    reader, stdout = (os.fdopen(fd, "wb") for fd in os.pipe())
                    reader.close()
                with stdout:
                    run = self.run_redirected(self.start_feed('["never.example"]'), stdout=stdout)
                self.assert_fatal(run, "", re.compile("^%s%s" % (re.escape(REPORT_NOT_WRITTEN), cause)))
                self.assertEqual(self.db.rows(), [], "the run ends at its first report line")

    def test_status_one_remains_when_standard_error_fails_too(self):
        with open("/dev/full", "wb") as full:
            run = self.run_redirected(self.start_feed('["never.example"]'), stdout=full, stderr=full)
        self.assertEqual(run.status, 1)
        self.assertEqual(self.db.rows(), [])

    def test_fatal_line_to_the_journal_has_the_error_priority(self):
        stderr_path = os.path.join(self.workdir, "stderr")
        other_path = os.path.join(self.workdir, "other")
        open(other_path, "w").close()
        cases = [
            # (the file JOURNAL_STREAM names, or None: unset; the prefix expected)
            (stderr_path, "<3>"),
            (other_path, ""),
            (None, ""),
        ]
        for named, prefix in cases:
            with self.subTest(journal_stream=named and os.path.basename(named)):
                with open(stderr_path, "wb") as stderr:
                    extra_env = {}
                    if named is not None:
                        status = os.stat(named)
                        extra_env["JOURNAL_STREAM"] = "%d:%d" % (status.st_dev, status.st_ino)
                    run = self.run_redirected(self.start_feed("[]"), stderr=stderr, env_file=None,
                                              extra_env=extra_env)
                with open(stderr_path, "rb") as f:
                    written = f.read().decode()
                self.assertTrue(written.startswith(prefix), written)
                run.stderr = written[len(prefix):]
                self.assert_fatal(run, "", "Error loading .env file")


class ProcessSafetyTest(RunFaultTest):
    """What becomes of the process itself: no core file, no abort when memory
    runs out, and no .env read that could block or never end."""

    @unittest.skipIf(os.environ.get("DBUPDATE_EMULATOR"), "the emulator writes core files of its own")
    def test_no_core_file_when_the_process_is_killed(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
        if hard != resource.RLIM_INFINITY and hard < 64 << 20:
            self.skipTest("core files are limited to %d bytes here" % hard)
        resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_CORE, (soft, hard))
        feed = self.start_feed(hold="dump")
        outcome = {}

        def quit_while_the_feed_is_held(process):
            wait_until(lambda: len(self.db.rows()) == 2, "the seed rows", process)
            os.kill(process.pid, signal.SIGQUIT)  # whose default action dumps core
            _, status = os.waitpid(process.pid, 0)
            process.returncode = os.waitstatus_to_exitcode(status)
            outcome["status"] = status
            feed.release("dump")

        self.run_dbupdate(feed, during=quit_while_the_feed_is_held)
        status = outcome["status"]
        self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGQUIT, status)
        self.assertFalse(os.WCOREDUMP(status), "the kernel dumped core")
        self.assertEqual([name for name in os.listdir(self.workdir) if name.startswith("core")], [])

    @unittest.skipIf("ASAN_OPTIONS" in os.environ, "AddressSanitizer needs more address space than any limit")
    @unittest.skipIf(os.environ.get("DBUPDATE_EMULATOR"), "the emulator maps memory of its own")
    def test_memory_running_out_ends_in_the_fatal_line(self):
        # 160 MB of domains cannot be held in 128 MB of address space, of which
        # the program and its libraries take some 25 MB.
        domains = ["%07d.%s.example" % (i, "m" * 88) for i in range(1_600_000)]
        feed = self.start_feed(json.dumps(domains))
        run = self.run_redirected(feed, command_prefix=["prlimit", "--as=%d" % (128 << 20), "--"])
        self.assert_fatal(run, report(0, 0, 1, 1, status=200), "Out of memory")
        self.assertEqual(len(self.db.rows()), 2)

    @unittest.skipIf("ASAN_OPTIONS" in os.environ, "AddressSanitizer needs more address space than any limit")
    @unittest.skipIf(os.environ.get("DBUPDATE_EMULATOR"), "the emulator maps memory of its own")
    def test_address_space_caps_from_the_start_up_size_up(self):
        """Under every cap from the start-up size, at which the dynamic loader
        first gets through, up to one under which a run completes, the run
        either completes or ends in one fatal line with status 1 that names a
        cause; never a signal. Where the program's own allocations fail the
        line is "Out of memory"; where a library's do, it is that library's
        text, which differs between releases (OpenSSL's "could not create a
        context", the MySQL client's "SHA1 hash computation failed"), so only
        its having a cause is checked. Fine steps where the start-up takes its
        last memory, coarser ones above."""
        feed = self.start_feed(json.dumps(["capped-%d.example" % i for i in range(3)]))

        def run_under(cap):
            return self.run_redirected(feed, command_prefix=["prlimit", "--as=%d" % cap, "--"],
                                       env_file="DBUPDATE_CAP_TEST=%s\n" % ("x" * 64))

        # Below the start-up size the loader or the C library's start fails,
        # before any code of the program runs, with status 127. The fine
        # steps start one coarse step below the first cap that gets through.
        cap = 8 << 20
        while run_under(cap).status == 127:
            cap += 64 << 10
            self.assertLess(cap, 256 << 20, "the program never started")
        start = cap = cap - (64 << 10)
        started = False
        outcomes = {}  # what was seen once the loader got through, with the first cap that showed it
        while True:
            run = run_under(cap)
            if run.status == 0:
                self.assertEqual(run.stderr, "")
                self.assertRegex(run.stdout, r"Status code:  200\nTotal number of rows affected: 3\n\Z")
                break
            # A TLS library's constructor, which runs before the program's
            # code, says so when it fails; those lines may come first.
            lines = [line for line in run.stderr.splitlines(keepends=True)
                     if not line.startswith(LIBRARY_CONSTRUCTOR_FAILED)]
            match = FATAL_LINE.match("".join(lines)) if len(lines) == 1 else None
            outcome = (run.status, match.group(2) if match else NOT_ONE_FATAL_LINE + run.stderr)
            started = started or run.status != 127
            if started:
                outcomes.setdefault(outcome, cap)
            cap += 4 << 10 if cap < start + (2 << 20) else 256 << 10
            self.assertLess(cap, start + (256 << 20), "no run completed")
        unexpected = {outcome: cap for outcome, cap in outcomes.items()
                      if outcome[0] != 1 or outcome[1].startswith(NOT_ONE_FATAL_LINE)
                      or CAUSELESS.match(outcome[1])}
        self.assertEqual(unexpected, {}, "caps from %d KiB up" % (start >> 10))
        self.assertIn((1, "Out of memory"), outcomes)

    def test_env_file_that_is_not_a_regular_file(self):
        env_file = os.path.join(self.workdir, ".env")
        cases = [
            ("a FIFO without a writer", lambda: os.mkfifo(env_file)),
            ("a link to /dev/zero", lambda: os.symlink("/dev/zero", env_file)),
        ]
        for what, make in cases:
            with self.subTest(env_file=what):
                make()
                try:
                    run = self.run_redirected(self.start_feed("[]"), env_file=None)
                finally:
                    os.remove(env_file)
                self.assert_fatal(run, "", "Error loading .env file")


class SpecialFileTest(RunFaultTest):
    """Variables that name a FIFO, or another file that is not what a library
    expects, for the libraries or for the time zone: the run fails at once,
    before it touches the table, or writes its fatal line in UTC; it never
    waits for a writer. A regression is killed after the timeout and fails."""

    TIMEOUT = 30

    def setUp(self):
        super().setUp()
        self.fifo = os.path.join(self.workdir, "fifo")
        os.mkfifo(self.fifo)
        self.db.run("INSERT INTO phish (Domain) VALUES ('kept');")

    def test_library_files_that_are_not_what_they_must_be(self):
        regular = os.path.join(self.workdir, "regular")
        open(regular, "w").close()
        cases = [
            # (variable, its value, in .env rather than the environment, the message)
            ("SSL_CERT_FILE", self.fifo, False,
             "SSL_CERT_FILE must name a regular file, but %s is a FIFO" % self.fifo),
            ("SSL_CERT_FILE", self.fifo, True,
             "SSL_CERT_FILE must name a regular file, but %s is a FIFO" % self.fifo),
            ("OPENSSL_CONF", self.fifo, False,
             "OPENSSL_CONF must name a regular file, but %s is a FIFO" % self.fifo),
            ("OPENSSL_CONF", self.fifo, True,
             "OPENSSL_CONF must name a regular file, but %s is a FIFO" % self.fifo),
            ("SSL_CERT_DIR", regular, False,
             "SSL_CERT_DIR must name a directory, but %s is a regular file" % regular),
            ("SSLKEYLOGFILE", self.fifo, False,
             "SSLKEYLOGFILE must name a regular file, but %s is a FIFO" % self.fifo),
        ]
        for variable, value, in_env_file, message in cases:
            with self.subTest(variable=variable, in_env_file=in_env_file):
                feed = None if in_env_file else self.start_feed('["never.example"]')
                line = "%s=%s\n" % (variable, value)
                run = self.run_dbupdate(feed, env_file=line if in_env_file else "",
                                        extra_env=None if in_env_file else {variable: value},
                                        timeout=self.TIMEOUT)
                self.assert_fatal(run, "", message)
                self.assertEqual(self.db.domains(), ["kept"])

    def test_link_to_the_certificate_file_is_followed(self):
        feed = self.start_feed('["linked.example"]')
        link = os.path.join(self.workdir, "ca-link.pem")
        os.symlink(feed.client_env()["SSL_CERT_FILE"], link)
        run = self.run_dbupdate(feed, extra_env={"SSL_CERT_FILE": link}, timeout=self.TIMEOUT)
        self.assert_success(run, report(1, 0, 1, 1, status=200, total=1))
        self.assertEqual(self.db.domains()[2:], ["linked.example"])

    def test_time_zone_file_that_is_a_fifo_gives_utc(self):
        cases = [
            # (TZ in the environment or None, .env or None, the message)
            (":" + self.fifo, None, "Error loading .env file"),
            (self.fifo, None, "Error loading .env file"),
            # Only TZ and DB_USER come from .env, so the zone must be loaded after it.
            (None, "TZ=:%s\nDB_USER=\n" % self.fifo, re.compile(r"^Can't log in with an empty user name")),
        ]
        for tz, env_file, message in cases:
            with self.subTest(tz=tz, env_file=env_file):
                unset = ("TZ", "DB_USER") if tz is None else ()
                run = self.run_dbupdate(env_file=env_file, extra_env={"TZ": tz} if tz else None,
                                        unset=unset, timeout=self.TIMEOUT)
                self.assert_fatal(run, "", message, utc_offset=datetime.timedelta(0))
        self.assertEqual(self.db.domains(), ["kept"])

    def test_complete_run_with_a_time_zone_fifo(self):
        feed = self.start_feed('["zoned.example"]')
        run = self.run_dbupdate(feed, extra_env={"TZ": ":" + self.fifo}, timeout=self.TIMEOUT)
        self.assert_success(run, report(1, 0, 1, 1, status=200, total=1))


if __name__ == "__main__":
    unittest.main()
