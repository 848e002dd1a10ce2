"""End-to-end runs of the built binary against a MySQL 8 server in each
authentication mode (the test server of this folder), with the TLS feed behind
its proxy: the report lines, the fatal line, and what went over the wire."""

import json
import os
import shutil
import sys
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from harness import TEST_TIME_ZONE, Feed, Run, binary_command, report  # noqa: E402
from mysql_test_server_fixture import MysqlTestServer, password_forms_sent  # noqa: E402

DOMAINS = ["phish-one.example", "it's; -- x", "", "\u00fcmlaut.example"]
# What a client may send on an unencrypted connection: scrambles, never the password.
SCRAMBLES = {"caching_sha2_password scramble", "mysql_native_password scramble"}
ACCEPTED_MODES = [
    ("caching_sha2_password, fast path", {"plugin": "caching_sha2_password", "cached": True},
     "fast"),
    ("caching_sha2_password, full authentication", {"plugin": "caching_sha2_password"}, "full"),
    ("sha256_password", {"plugin": "sha256_password"}, "rsa"),
    ("mysql_native_password", {"plugin": "mysql_native_password"}, "scramble"),
]
REFUSED_MODES = [
    {"plugin": "mysql_clear_password"},
    {"plugin": "dialog"},
    {"plugin": "mysql_old_password"},
    {"plugin": "mysql_old_password", "old_short_switch": True},
    {"plugin": "mysql_clear_password", "handshake_plugin": "mysql_clear_password"},
]


class Mysql8RefreshRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.feed = Feed(json.dumps(DOMAINS))

    @classmethod
    def tearDownClass(cls):
        cls.feed.close()

    def run_dbupdate(self, server, password=None):
        """Runs the binary in a directory of its own, with an empty .env and the
        server's settings in its environment."""
        workdir = tempfile.mkdtemp(prefix="dbupdate-mysql8-run.")
        self.addCleanup(shutil.rmtree, workdir, True)
        with open(os.path.join(workdir, ".env"), "w"):
            pass
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": TEST_TIME_ZONE}
        env.update(server.settings(password))
        env.update(self.feed.client_env())
        started = time.time()
        completed = subprocess.run(binary_command(), cwd=workdir, env=env, capture_output=True,
                                   timeout=120, check=False)
        for stream in (completed.stdout, completed.stderr):
            self.assertNotIn(server.password.encode(), stream)
        return Run(completed, started)

    def assert_each_domain_prepared_executed_once_and_released(self, events):
        steps = [(event["event"], event.get("statement_id")) for event in events
                 if event["event"] in ("prepare", "execute", "close_statement")]
        prepares = [event for event in events if event["event"] == "prepare"]
        self.assertEqual(len(prepares), len(DOMAINS))
        expected = []
        for prepare in prepares:
            self.assertEqual(prepare["text"], "INSERT INTO phish (Domain) VALUES (?)")
            expected += [(kind, prepare["statement_id"])
                         for kind in ("prepare", "execute", "close_statement")]
        self.assertEqual(steps, expected)
        executes = [event for event in events if event["event"] == "execute"]
        self.assertEqual([bytes.fromhex(event["parameters"][0]["hex"]).decode()
                          for event in executes], DOMAINS)
        self.assertTrue(all(event["known"] and event["affected_rows"] == 1 for event in executes))
        self.assertEqual([event["open_statements"] for event in events
                          if event["event"] == "disconnect"], [[]])

    def test_complete_run_in_each_accepted_mode(self):
        for name, options, path in ACCEPTED_MODES:
            with self.subTest(name), MysqlTestServer(rows=3, **options) as server:
                run = self.run_dbupdate(server)
                self.assertEqual(run.stderr, "")
                self.assertEqual(run.stdout, report(3, 0, 1, 1, status=200, total=len(DOMAINS)))
                self.assertEqual(run.status, 0)
                events = server.events_once_idle()
                self.assertEqual([(event["ok"], event["path"]) for event in events
                                  if event["event"] == "auth_result"], [(True, path)])
                self.assertLessEqual(password_forms_sent(events), SCRAMBLES)
                self.assert_each_domain_prepared_executed_once_and_released(events)

    def test_wrong_password_in_each_accepted_mode(self):
        for name, options, _ in ACCEPTED_MODES:
            with self.subTest(name), MysqlTestServer(**options) as server:
                run = self.run_dbupdate(server, password="not-the-password")
                self.assertEqual(run.stdout, "")
                self.assertEqual(run.status, 1)
                self.assertEqual(run.fatal_message(self),
                                 "Error 1045 (28000): Access denied for user "
                                 "'dbupdate'@'127.0.0.1' (using password: YES)")
                self.assertLessEqual(password_forms_sent(server.events_once_idle()), SCRAMBLES)

    def test_refused_mode_ends_the_run_with_clean_text_and_no_password_sent(self):
        for options in REFUSED_MODES:
            with self.subTest(**options), MysqlTestServer(**options) as server:
                run = self.run_dbupdate(server)
                self.assertEqual(run.stdout, "")
                self.assertEqual(run.status, 1)
                message = run.fatal_message(self)
                self.assertTrue(message and all(" " <= char <= "~" for char in message),
                                repr(message))
                events = server.events_once_idle()
                self.assertEqual([event for event in events if event["event"] == "auth_packet"
                                  and not event["closed"]], [])
                self.assertLessEqual(password_forms_sent(events),
                                     {"caching_sha2_password scramble"})


if __name__ == "__main__":
    unittest.main()
