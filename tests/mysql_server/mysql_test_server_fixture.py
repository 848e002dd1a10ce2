"""Starts mysql_test_server.py for one test and reads what it recorded.

    with MysqlTestServer(plugin="sha256_password", rows=3) as server:
        ... connect to server.host, server.port (or use server.settings()) ...
        events = server.events_once_idle()

The server ends with the context (or when the test process dies: it watches
its standard input) and its files are removed.
"""

import json
import os
import subprocess
import tempfile
import time

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mysql_test_server.py")
# Debian's interpreter, which has python3-cryptography.
PYTHON = "/usr/bin/python3"


class MysqlTestServer:
    host = "127.0.0.1"

    def __init__(self, plugin="caching_sha2_password", handshake_plugin="caching_sha2_password",
                 cached=False, old_short_switch=False, offer_tls=False, user="dbupdate",
                 password="Wire-t3st@p:w/(x)", database="phishdb", rows=0):
        self.user = user
        self.password = password
        self.database = database
        self._directory = tempfile.TemporaryDirectory(prefix="mysql-test-server.")
        self.record_path = os.path.join(self._directory.name, "record.jsonl")
        command = [PYTHON, "-B", SERVER, "--exit-on-stdin-eof", "--plugin", plugin,
                   "--handshake-plugin", handshake_plugin, "--user", user, "--password", password,
                   "--database", database, "--rows", str(rows), "--record", self.record_path]
        command += ["--cached"] if cached else []
        command += ["--old-short-switch"] if old_short_switch else []
        command += ["--offer-tls"] if offer_tls else []
        self._process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self._process.stdout.readline()
        if not line:
            self.close()
            raise RuntimeError("the MySQL test server did not start")
        self.port = int(line)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self._process.poll() is None:
            self._process.stdin.close()
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._process.stdout.close()
        self._directory.cleanup()

    def settings(self, password=None):
        """The DB_* variables that point the tool at this server's account."""
        return {"DB_USER": self.user, "DB_PASS": self.password if password is None else password,
                "DB_HOST": self.host, "DB_PORT": str(self.port), "DATABASE": self.database}

    def events(self, name=None):
        """Every event recorded so far (of one kind, when name is given), in order."""
        events = []
        if os.path.exists(self.record_path):
            with open(self.record_path, encoding="utf-8") as record:
                # The server writes whole lines; one still being written has no newline yet.
                events = [json.loads(line) for line in record if line.endswith("\n")]
        return [event for event in events if name is None or event["event"] == name]

    def events_once_idle(self, name=None, timeout=10):
        """The events once every connection has ended, so that commands without an
        answer (closing a statement, quitting) are recorded too."""
        deadline = time.monotonic() + timeout
        while True:
            if (len(self.events("connect")) == len(self.events("disconnect"))
                    or time.monotonic() > deadline):
                return self.events(name)
            time.sleep(0.02)


def password_forms_sent(events):
    """Every form of the password the server found in what a client sent."""
    return {form for event in events for form in event.get("password_forms", [])}
