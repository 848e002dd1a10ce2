#!/usr/bin/python3
"""Checks of the MySQL test server itself, for what the client tests cannot reach:
statement ids that were never prepared, and that a password given away in any
form is seen (against the mariadb command-line client, which refuses no plugin)."""

import os
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import mysql_auth  # noqa: E402
import mysql_wire as wire  # noqa: E402
from mysql_test_server_fixture import MysqlTestServer  # noqa: E402

PASSWORD = "Self-t3st@p:w/(x)"
INSERT_DOMAIN = b"INSERT INTO phish (Domain) VALUES (?)"


class NativePasswordClient:
    """Just enough of a client to send commands that no client library would send."""

    def __init__(self, port, password=PASSWORD):
        self._sock = socket.create_connection(("127.0.0.1", port))
        self._stream = wire.PacketStream(self._sock)
        greeting = wire.Reader(self._stream.read())
        greeting.integer(1)
        greeting.nul_terminated()
        greeting.integer(4)
        nonce = greeting.take(8)
        greeting.take(1 + 2 + 1 + 2 + 2 + 1 + 10)
        nonce += greeting.take(12)
        capabilities = (wire.CLIENT_LONG_PASSWORD | wire.CLIENT_PROTOCOL_41
                        | wire.CLIENT_SECURE_CONNECTION | wire.CLIENT_PLUGIN_AUTH
                        | wire.CLIENT_CONNECT_WITH_DB)
        scramble = mysql_auth.native_scramble(password.encode(), nonce)
        self._stream.write(struct.pack("<IIB", capabilities, 1 << 24, 45) + b"\0" * 23
                           + b"dbupdate\0" + bytes([len(scramble)]) + scramble
                           + b"phishdb\0mysql_native_password\0")
        reply = self._stream.read()
        if reply[0] != 0:
            raise AssertionError("login failed: %r" % reply)

    def close(self):
        self.command(bytes([wire.COM_QUIT]), answers=0)
        self._sock.close()

    def command(self, payload, answers=1):
        self._stream.start_command()
        self._stream.write(payload)
        return [self._stream.read() for _ in range(answers)]

    def execute(self, statement_id, value):
        # One string parameter: empty null bitmap, types sent, MYSQL_TYPE_STRING.
        payload = (bytes([wire.COM_STMT_EXECUTE]) + struct.pack("<IBI", statement_id, 0, 1)
                   + b"\x00\x01" + struct.pack("<H", 0xFE) + wire.lenenc_bytes(value))
        return self.command(payload)[0]


def error_of(packet):
    if packet[0] != 0xFF:
        return None
    code = struct.unpack("<H", packet[1:3])[0]
    return "Error %d (%s): %s" % (code, packet[4:9].decode(), packet[9:].decode())


class StatementIdTest(unittest.TestCase):
    def test_execute_of_a_statement_never_prepared_is_refused_like_mysql(self):
        with MysqlTestServer(plugin="mysql_native_password", password=PASSWORD) as server:
            client = NativePasswordClient(server.port)
            # The id that means "the last prepared statement" to a MariaDB server.
            self.assertEqual(
                error_of(client.execute(0xFFFFFFFF, b"a.example")),
                "Error 1243 (HY000): Unknown prepared statement handler (4294967295) "
                "given to mysqld_stmt_execute")
            # Prepare answers the OK, one parameter definition and an EOF.
            prepared = client.command(bytes([wire.COM_STMT_PREPARE]) + INSERT_DOMAIN, answers=3)
            statement_id, columns, parameters = struct.unpack("<IHH", prepared[0][1:9])
            self.assertEqual((statement_id, columns, parameters), (1, 0, 1))
            self.assertEqual(prepared[2][0], 0xFE)
            self.assertEqual(client.execute(statement_id, b"it's; --")[:3], b"\x00\x01\x01")
            client.command(bytes([wire.COM_STMT_CLOSE]) + struct.pack("<I", statement_id),
                           answers=0)
            self.assertEqual(
                error_of(client.execute(statement_id, b"b.example")),
                "Error 1243 (HY000): Unknown prepared statement handler (1) "
                "given to mysqld_stmt_execute")
            client.close()
            executes = server.events_once_idle("execute")
            self.assertEqual([(event["statement_id"], event["known"]) for event in executes],
                             [(0xFFFFFFFF, False), (1, True), (1, False)])
            self.assertEqual(executes[1]["parameters"][0]["value"], "it's; --")
            self.assertEqual(server.events("close_statement"),
                             [{"connection": executes[0]["connection"],
                               "event": "close_statement", "statement_id": 1, "known": True}])


class PasswordGivenAwayTest(unittest.TestCase):
    """The client tests assert that no password form arrives; here one does."""

    CASES = [
        ({"plugin": "mysql_clear_password"}, "auth_packet", "clear text password"),
        ({"plugin": "dialog"}, "auth_packet", "clear text password"),
        ({"plugin": "mysql_old_password"}, "auth_packet", "pre-4.1 scramble"),
        ({"plugin": "mysql_old_password", "old_short_switch": True}, "auth_packet",
         "pre-4.1 scramble"),
        ({"plugin": "mysql_clear_password", "handshake_plugin": "mysql_clear_password"},
         "handshake_response", "clear text password"),
        ({"plugin": "mysql_native_password"}, "auth_packet", "mysql_native_password scramble"),
    ]

    def test_every_form_a_client_sends_is_recorded(self):
        for options, event_name, form in self.CASES:
            with self.subTest(**options), MysqlTestServer(password=PASSWORD, **options) as server:
                # TLS off by name: a client that requires it by default (as
                # from MariaDB 11.4 on) would end at this server's greeting,
                # which offers none, before it sent a password.
                subprocess.run(
                    ["mariadb", "--no-defaults", "--skip-ssl", "-h127.0.0.1", "-P%d" % server.port,
                     "-udbupdate", "-p" + PASSWORD, "phishdb", "-e", "DELETE FROM phish;"],
                    stdin=subprocess.DEVNULL, capture_output=True, timeout=30, check=False)
                seen = [name for event in server.events(event_name)
                        for name in event.get("password_forms", [])]
                self.assertIn(form, seen)


if __name__ == "__main__":
    unittest.main()
