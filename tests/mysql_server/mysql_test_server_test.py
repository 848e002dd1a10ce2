#!/usr/bin/python3
"""Checks of the MySQL test server itself, for what the client tests cannot reach:
statement ids that were never prepared, and that a password given away in any
form is seen (against a client of this file's own that answers every plugin,
so that no client's defaults decide what is sent)."""

import os
import socket
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import mysql_auth  # noqa: E402
import mysql_wire as wire  # noqa: E402
from mysql_test_server_fixture import MysqlTestServer  # noqa: E402

PASSWORD = "Self-t3st@p:w/(x)"
INSERT_DOMAIN = b"INSERT INTO phish (Domain) VALUES (?)"


class EveryPluginClient:
    """Just enough of a client to send commands that no client library would
    send. It answers whatever plugin the server names, in the handshake or in a
    switch, with the form that plugin asks for: a refusing client's opposite."""

    def __init__(self, port, password=PASSWORD):
        self._sock = socket.create_connection(("127.0.0.1", port))
        self._stream = wire.PacketStream(self._sock)
        self._password = password.encode()
        greeting = wire.Reader(self._stream.read())
        greeting.integer(1)
        greeting.nul_terminated()
        greeting.integer(4)
        nonce = greeting.take(8)
        greeting.take(1 + 2 + 1 + 2 + 2 + 1 + 10)
        nonce += greeting.take(12)
        greeting.take(1)
        plugin = greeting.nul_terminated()
        capabilities = (wire.CLIENT_LONG_PASSWORD | wire.CLIENT_PROTOCOL_41
                        | wire.CLIENT_SECURE_CONNECTION | wire.CLIENT_PLUGIN_AUTH
                        | wire.CLIENT_CONNECT_WITH_DB)
        data = self._answer(plugin, nonce)
        self._stream.write(struct.pack("<IIB", capabilities, 1 << 24, 45) + b"\0" * 23
                           + b"dbupdate\0" + bytes([len(data)]) + data
                           + b"phishdb\0" + plugin + b"\0")
        reply = self._stream.read()
        if reply[0] == 0xFE:  # a switch: the one-byte pre-4.1 form, or plugin and nonce
            switch = wire.Reader(reply[1:])
            if switch.remaining():
                plugin = switch.nul_terminated()
                nonce = switch.rest().rstrip(b"\0")
            else:
                plugin = b"mysql_old_password"
            self._stream.write(self._answer(plugin, nonce))
            reply = self._stream.read()
        self.login_reply = reply

    def _answer(self, plugin, nonce):
        if plugin == b"mysql_native_password":
            return mysql_auth.native_scramble(self._password, nonce)
        if plugin == b"caching_sha2_password":
            return mysql_auth.caching_sha2_scramble(self._password, nonce)
        if plugin == b"mysql_old_password":
            return mysql_auth.old_scramble(self._password, nonce) + b"\0"
        return self._password + b"\0"  # mysql_clear_password, dialog

    def close(self):
        if self.login_reply[0] == 0:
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
            client = EveryPluginClient(server.port)
            self.assertEqual(client.login_reply[0], 0, client.login_reply)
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
                EveryPluginClient(server.port).close()
                seen = [name for event in server.events_once_idle(event_name)
                        for name in event.get("password_forms", [])]
                self.assertIn(form, seen)

if __name__ == "__main__":
    unittest.main()
