"""End-to-end runs of the built binary with MariaDB's own strong logins: an
account IDENTIFIED VIA ed25519, and one VIA parsec where the server has that
plugin. Every byte between the binary and the server passes through a relay
that records it, and the password shows in none of its forms."""

import base64
import json
import os
import re
import socket
import threading
import unittest

from harness import EndToEndTest, report

PASSWORD = "Str0ng-login@p:w/(x)-%s" % os.urandom(6).hex()
FEED = ["login-%d.example" % i for i in range(3)]
# ELF machine numbers of the architectures that the tests run on.
MULTIARCH = {62: "x86_64-linux-gnu", 183: "aarch64-linux-gnu"}


def password_forms(password):
    """The password as it might travel: as it is, in hex and in base64."""
    raw = password.encode()
    forms = {"clear": raw, "hex": raw.hex().encode(), "HEX": raw.hex().upper().encode()}
    encoded = base64.b64encode(raw)
    forms["base64"] = encoded
    forms["base64 unpadded"] = encoded.rstrip(b"=")
    forms["base64url"] = base64.urlsafe_b64encode(raw).rstrip(b"=")
    return forms


def client_plugin_folder():
    """The client library's plugin folder for the architecture of the binary under test."""
    with open(os.environ["DBUPDATE_BINARY"], "rb") as f:
        machine = int.from_bytes(f.read(20)[18:20], "little")
    return "/usr/lib/%s/libmariadb3/plugin" % MULTIARCH.get(machine, "unknown")


class RecordingRelay:
    """Forwards one loopback port to the server's and records every byte each way."""

    def __init__(self, port):
        self.target = ("127.0.0.1", int(port))
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.to_server = bytearray()
        self.to_client = bytearray()
        self.threads = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(self.target)
            for source, sink, record in ((client, server, self.to_server),
                                         (server, client, self.to_client)):
                thread = threading.Thread(target=self._pump, args=(source, sink, record), daemon=True)
                thread.start()
                self.threads.append(thread)

    def _pump(self, source, sink, record):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                with self.lock:
                    record.extend(data)
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for end in (sink, source):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self.listener.close()
        for thread in self.threads:
            thread.join(10)


class MariadbLoginTest(EndToEndTest):
    # (server plugin, its library file, the client plugin the server asks for)
    PLUGINS = [("ed25519", "auth_ed25519", "client_ed25519"),
               ("parsec", "auth_parsec", "parsec")]

    def make_account(self, plugin, library):
        """An account of that plugin, or the reason why the server cannot have one."""
        (folder,), = self.db.run("SELECT @@plugin_dir;")
        path = os.path.join(folder, library + ".so")
        if not os.path.exists(path):
            return "the server's plugin folder has no %s" % path
        (loaded,), = self.db.run("SELECT COUNT(*) FROM information_schema.PLUGINS "
                                 "WHERE PLUGIN_NAME = '%s';" % plugin)
        if loaded == "0":
            self.db.run("INSTALL SONAME '%s';" % library)
        self.db.run("DROP USER IF EXISTS 'strong'@'%%'; "
                    "CREATE USER 'strong'@'%%' IDENTIFIED VIA %s USING PASSWORD('%s'); "
                    "GRANT SELECT, INSERT, DELETE, ALTER ON %s.* TO 'strong'@'%%';"
                    % (plugin, PASSWORD, self.db.name))
        return None

    def run_through_relay(self, password):
        relay = RecordingRelay(self.db.port)
        self.addCleanup(relay.close)
        feed = self.start_feed(json.dumps(FEED))
        settings = dict(self.db.settings(), DB_USER="strong", DB_PASS=password,
                        DB_PORT=str(relay.port))
        run = self.run_dbupdate(feed, settings=settings)
        relay.close()
        return run, relay

    def assert_no_password_on_the_wire(self, relay, password):
        for direction, data in (("to the server", relay.to_server),
                                ("to the client", relay.to_client)):
            for form, value in password_forms(password).items():
                self.assertNotIn(value, data, "the password in %s went %s" % (form, direction))

    def test_strong_plugins_log_in_and_never_send_the_password(self):
        for plugin, library, client_plugin in self.PLUGINS:
            with self.subTest(plugin=plugin):
                missing = self.make_account(plugin, library)
                if missing is not None:
                    self.skipTest("no %s account: %s" % (plugin, missing))
                self.db.reset()
                client_file = os.path.join(client_plugin_folder(), client_plugin + ".so")
                run, relay = self.run_through_relay(PASSWORD)
                self.assertNotIn(PASSWORD.encode(), (run.stdout + run.stderr).encode())
                # The server asked for the plugin by name.
                self.assertIn(client_plugin.encode() + b"\0", bytes(relay.to_client))
                self.assert_no_password_on_the_wire(relay, PASSWORD)
                if os.path.exists(client_file):
                    self.assert_success(run, report(0, 0, 1, 1, status=200, total=len(FEED)))
                    self.assertEqual(self.db.domains()[2:], FEED)
                else:
                    self.assert_fatal(run, "", "The server asked for the %s authentication plugin, "
                                      "which this system's MySQL client library lacks (it has no "
                                      "%s.so)" % (client_plugin, client_plugin))

    def test_wrong_password_is_refused_by_the_server(self):
        missing = self.make_account("ed25519", "auth_ed25519")
        if missing is not None:
            self.skipTest("no ed25519 account: " + missing)
        wrong = "not-" + PASSWORD
        run, relay = self.run_through_relay(wrong)
        self.assert_fatal(run, "", re.compile(r"^Error 1045 \(28000\): Access denied for user 'strong'"))
        self.assert_no_password_on_the_wire(relay, wrong)


if __name__ == "__main__":
    unittest.main()
