"""End-to-end runs of the built binary when things break: the database server
dies or drops the connection, the feed connection breaks, the proxy refuses,
a hostile MySQL server asks for a local file, and a feed of 100,000 domains.
Each group runs against a throwaway MariaDB of its own."""

import gzip
import json
import os
import re
import signal
import socket
import socketserver
import subprocess
import sys
import threading
import time
import unittest

from harness import EndToEndTest, report

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "feed"))
from feed_server import read_request_head  # noqa: E402
from rogue_mysql_server import RogueMysqlServer

BIG_FEED = ["%06d.phish-%s.example" % (i, "x" * (i % 23)) for i in range(100_000)]
# The client's texts for a server that went away while a statement was sent
# or answered, or that accepts no connection when the next one is made.
SERVER_GONE = re.compile(r"^(Lost connection to server during query|Server has gone away"
                         r"|(Read|Write) error: .*|.*127\.0\.0\.1.*refused.*)$")


def write_log_without_flushing(db):
    """Has the server write its log at each commit but not flush it to disk:
    many times faster for the many single-row commits of a big feed, and a
    killed server process still loses no commit, since the system holds them."""
    (old,), = db.run("SELECT @@GLOBAL.innodb_flush_log_at_trx_commit;")
    db.run("SET GLOBAL innodb_flush_log_at_trx_commit = 2;")
    return old


def wait_until(condition, what, process=None, limit=60):
    """Polls condition until it holds; fails if the run ends first or after limit s."""
    deadline = time.monotonic() + limit
    while not condition():
        if process is not None and process.poll() is not None:
            raise AssertionError("the run ended before %s" % what)
        if time.monotonic() > deadline:
            raise AssertionError("no %s in %d s" % (what, limit))
        time.sleep(0.02)


def process_is_gone(pid):
    """Whether pid has ended: no longer there, or a zombie. A process reaped
    between the open and the read of its stat file makes the read fail with
    ESRCH."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


class ServerKilledTest(EndToEndTest):
    """The MariaDB server is killed (SIGKILL) while the domains go in. To read
    back what it had stored, the test starts the server again on the same data
    folder, with the command line it had, and stops it at the end."""

    def restart_server(self, command):
        server = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            server.terminate()
            try:
                server.wait(30)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        self.addCleanup(stop)
        wait_until(self.db_answers, "restarted server", server)

    def db_answers(self):
        try:
            return self.db.run("SELECT 1;") == [("1",)]
        except AssertionError:
            return False

    def test_killed_server_ends_run_and_keeps_the_rows_inserted_before(self):
        write_log_without_flushing(self.db)  # the server is killed: nothing to restore
        pid = int(os.environ["TEST_DB_PID"])
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            command = [word.decode() for word in f.read().split(b"\0") if word]
        feed = self.start_feed(json.dumps(BIG_FEED))

        def kill_server_midway(process):
            def stored():
                return int(self.db.run("SELECT COUNT(*) FROM phish;")[0][0])
            wait_until(lambda: stored() >= 2 + 2000, "2000 domains stored", process)
            os.kill(pid, signal.SIGKILL)
            wait_until(lambda: process_is_gone(pid), "end of the killed server")

        run = self.run_dbupdate(feed, during=kill_server_midway)
        self.assert_fatal(run, report(0, 0, 1, 1, status=200), SERVER_GONE)

        self.restart_server(command)
        rows = self.db.rows()
        self.assertEqual([row[0] for row in rows], list(range(1, len(rows) + 1)))
        domains = [row[1].decode() for row in rows[2:]]
        self.assertGreaterEqual(len(domains), 2000)
        self.assertLess(len(domains), len(BIG_FEED))
        self.assertEqual(domains, BIG_FEED[:len(domains)])


class IdleConnectionTest(EndToEndTest):
    """The server ends the connection that the run made in verify while it sits
    idle: the feed's answer is held until the session is gone. The run goes on
    on a new connection."""

    def session_ids(self, command=None):
        """The run's sessions on the server; with command, those doing that."""
        sql = "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = '%s'" % self.db.user
        if command is not None:
            sql += " AND COMMAND = '%s'" % command
        return [row[0] for row in self.db.run(sql + ";")]

    def run_with_session_ended(self, end_session):
        feed = self.start_feed(hold="idle")

        def end_idle_session(process):
            wait_until(lambda: len(self.db.rows()) == 2, "the seed rows", process)
            end_session()
            wait_until(lambda: self.session_ids() == [], "end of the session", process)
            feed.release("idle")

        run = self.run_dbupdate(feed, during=end_idle_session)
        self.assert_success(run, report(0, 0, 1, 1, status=200, total=1))
        self.assertEqual(self.db.domains()[2:], ["released"])

    def test_session_killed_by_an_administrator(self):
        def kill():
            # Once the second seed row is stored the session is about to be
            # idle; only then is it killed, not while it answers the insert.
            wait_until(lambda: len(self.session_ids("Sleep")) == 1, "idle session")
            self.db.run("KILL CONNECTION %s;" % self.session_ids("Sleep")[0])
        self.run_with_session_ended(kill)

    def test_session_timed_out_by_the_server(self):
        (old_timeout,), = self.db.run("SELECT @@GLOBAL.wait_timeout;")
        self.addCleanup(self.db.run, "SET GLOBAL wait_timeout = %s;" % old_timeout)
        self.db.run("SET GLOBAL wait_timeout = 1;")
        self.run_with_session_ended(lambda: None)


class RefusingProxy(socketserver.ThreadingTCPServer):
    """An HTTP proxy that answers every request with one fixed status line."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, status_line):
        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                if read_request_head(self.request) is None:
                    return
                self.request.sendall(status_line.encode() + b"\r\nContent-Length: 0\r\n\r\n")

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self):
        return "http://127.0.0.1:%d" % self.server_address[1]

    def stop(self):
        self.shutdown()
        self.server_close()


def closed_port():
    """A loopback port on which nothing listens (as long as no one takes it)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FeedFaultTest(EndToEndTest):
    """The feed breaks after the seed rows: the run ends with the HTTP client's
    text, and the table keeps the seed rows."""

    BODY = json.dumps(["cut-%d.example" % i for i in range(20_000)])

    def test_connection_broken_in_the_middle_of_the_body(self):
        cases = [
            # (gzip, how the server ends the connection, what the client says)
            # libcurl counts the bytes missing, or the TLS library names the
            # end of the stream; the system names the reset.
            (False, "close", r".*(closed|eof|EOF).*"),
            (True, "close", r".*(closed|eof|EOF).*"),
            (False, "reset", r".*Connection reset by peer.*"),
            (True, "reset", r".*Connection reset by peer.*"),
        ]
        for use_gzip, mode, cause in cases:
            with self.subTest(gzip=use_gzip, mode=mode):
                self.db.reset()
                encoded = gzip.compress(self.BODY.encode(), mtime=0) if use_gzip else self.BODY.encode()
                feed = self.start_feed(self.BODY, gzip=use_gzip, cut=len(encoded) // 2, cut_mode=mode)
                run = self.run_dbupdate(feed)
                self.assert_fatal(run, report(0, 0, 1, 1, status=200),
                                  re.compile(r'^(Get "https://[^"]+/v2/all": )?%s$' % cause))
                self.assertEqual(len(self.db.rows()), 2)

    def test_proxy_that_refuses_or_cannot_be_reached(self):
        # libcurl's wording varies; its text names the proxy's answer, or the
        # port it could not reach.
        cases = [
            ("HTTP/1.1 403 Forbidden", r".*\b403\b.*"),
            ("HTTP/1.1 407 Proxy Authentication Required", r".*\b407\b.*"),
            (None, None),
        ]
        feed = self.start_feed('["never.example"]')
        for status_line, cause in cases:
            with self.subTest(proxy=status_line or "unreachable"):
                self.db.reset()
                if status_line is None:
                    port = closed_port()
                    proxy_url = "http://127.0.0.1:%d" % port
                    cause = r".*\b%d\b.*" % port
                else:
                    proxy = RefusingProxy(status_line)
                    self.addCleanup(proxy.stop)
                    proxy_url = proxy.url()
                run = self.run_dbupdate(feed, extra_env={"HTTPS_PROXY": proxy_url})
                self.assert_fatal(run, report(0, 0, 1, 1),
                                  re.compile(r'^Get "https://[^"]+/v2/all": %s$' % cause))
                self.assertEqual(len(self.db.rows()), 2)


class BigFeedTest(EndToEndTest):
    def test_every_domain_of_a_big_feed_is_stored_in_order(self):
        old = write_log_without_flushing(self.db)
        self.addCleanup(self.db.run, "SET GLOBAL innodb_flush_log_at_trx_commit = %s;" % old)
        # The limit only keeps a hung run from hanging the suite: on a loaded
        # machine 100,000 inserts take minutes (bench/ measures their speed).
        run = self.run_dbupdate(self.start_feed(json.dumps(BIG_FEED), gzip=True), timeout=900)
        self.assert_success(run, report(0, 0, 1, 1, status=200, total=len(BIG_FEED)))
        rows = self.db.rows()
        self.assertEqual([row[0] for row in rows], list(range(1, len(BIG_FEED) + 3)))
        self.assertEqual([row[1].decode() for row in rows[2:]], BIG_FEED)


class RogueServerTest(EndToEndTest):
    """A server that answers a statement with a request for a local file gets
    an empty packet (the client's refusal) and never a byte of the file."""

    def test_request_for_a_local_file_gets_nothing(self):
        wanted_file = os.path.join(self.workdir, "secret.txt")
        with open(wanted_file, "w") as f:
            f.write("what the server wants\n")
        feed = self.start_feed('["never.example"]')
        cases = [
            # The first statement of a connection, a plain one, and the domain insert.
            ("SET NAMES utf8mb4 COLLATE utf8mb4_general_ci", ""),
            ("DELETE FROM phish;", ""),
            ("INSERT INTO phish (Domain) VALUES (?)", report(1, 1, 1, 1, status=200)),
        ]
        for statement, expected_stdout in cases:
            with self.subTest(statement=statement):
                server = RogueMysqlServer(statement, wanted_file)
                self.addCleanup(server.stop)
                settings = dict(self.db.settings(), DB_HOST="127.0.0.1", DB_PORT=str(server.port))
                run = self.run_dbupdate(feed, settings=settings)
                self.assertEqual(server.packets_in_answer, [b""], "what the client sent for the file")
                self.assertEqual(server.local_files_offered, [False], "what the client's handshake said")
                self.assert_fatal(run, expected_stdout, "Load data local infile forbidden")


if __name__ == "__main__":
    unittest.main()
