#!/usr/bin/python3
"""A small MySQL 8 protocol server for tests of a client's authentication and statements.

It presents itself as MySQL 8.0 (not MariaDB), has one account whose
authentication plugin is chosen on the command line, and holds one simulated
table `phish`. It answers text statements, pings and prepared statements with
one parameter as a MySQL 8.0 server does, and records what every client sent,
one JSON object per line, so that a test can check the wire traffic.

It listens on 127.0.0.1 (port 0 picks a free one) and prints the port on the
first line of standard output once it accepts connections. With
--exit-on-stdin-eof it ends when its standard input closes, so that it cannot
outlive the test that started it.
"""

import argparse
import json
import os
import socketserver
import struct
import sys
import threading

import mysql_auth
import mysql_wire as wire
from phish_table import PhishTable, SqlError

ACCEPTED_PLUGINS = ("caching_sha2_password", "sha256_password", "mysql_native_password")
REFUSED_PLUGINS = ("mysql_clear_password", "dialog", "mysql_old_password")
# Plugins that a client may accept but that this server only asks for: it
# records the answer and lets nobody in (a client library without the plugin
# fails before it answers).
ASKED_ONLY_PLUGINS = ("parsec",)

CACHED_LOGIN_SUCCEEDED = b"\x03"
PERFORM_FULL_AUTHENTICATION = b"\x04"
CACHING_SHA2_REQUEST_PUBLIC_KEY = b"\x02"
SHA256_REQUEST_PUBLIC_KEY = b"\x01"
DIALOG_PASSWORD_QUESTION = b"\x04Password: "

PARAMETER_COUNT_AVAILABLE = 0x08

_STRING_TYPES = {0x0F, 0x10, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE}
_INTEGER_WIDTHS = {0x01: 1, 0x02: 2, 0x0D: 2, 0x03: 4, 0x09: 4, 0x08: 8}
_TEMPORAL_TYPES = {0x07, 0x0A, 0x0B, 0x0C}


class Recorder:
    """Appends one JSON object per event to a file, flushed before the server answers."""

    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8") if path else None
        self._lock = threading.Lock()

    def record(self, event):
        if not self._file:
            return
        with self._lock:
            self._file.write(json.dumps(event, sort_keys=True) + "\n")
            self._file.flush()


class ServerState:
    """What all connections share: the account, the table, the RSA key and the password cache."""

    def __init__(self, args):
        self.args = args
        self.password = args.password.encode("utf-8")
        self.table = PhishTable(args.database, args.rows)
        self.recorder = Recorder(args.record)
        self.rsa_key = mysql_auth.RsaKey()
        self._lock = threading.Lock()
        self._cached_users = {args.user} if args.cached else set()
        self._next_connection_id = 7

    def next_connection_id(self):
        with self._lock:
            self._next_connection_id += 1
            return self._next_connection_id

    def is_cached(self, user):
        with self._lock:
            return user in self._cached_users

    def cache(self, user):
        with self._lock:
            self._cached_users.add(user)


class HandshakeResponse:
    def __init__(self, payload):
        reader = wire.Reader(payload)
        self.capabilities = reader.integer(4)
        self.max_packet = reader.integer(4)
        self.charset = reader.integer(1)
        reader.take(23)
        self.is_tls_request = reader.remaining() == 0
        if self.is_tls_request:
            return
        self.user = reader.nul_terminated().decode("utf-8", "replace")
        if self.capabilities & wire.CLIENT_PLUGIN_AUTH_LENENC_CLIENT_DATA:
            self.auth_data = reader.lenenc_bytes()
        elif self.capabilities & wire.CLIENT_SECURE_CONNECTION:
            self.auth_data = reader.take(reader.integer(1))
        else:
            self.auth_data = reader.nul_terminated()
        self.database = None
        if self.capabilities & wire.CLIENT_CONNECT_WITH_DB and reader.remaining():
            self.database = reader.nul_terminated().decode("utf-8", "replace")
        self.plugin = ""
        if self.capabilities & wire.CLIENT_PLUGIN_AUTH and reader.remaining():
            self.plugin = reader.nul_terminated().decode("utf-8", "replace")
        self.attributes = {}
        if self.capabilities & wire.CLIENT_CONNECT_ATTRS and reader.remaining():
            attributes = wire.Reader(reader.lenenc_bytes())
            while attributes.remaining():
                key = attributes.lenenc_bytes().decode("utf-8", "replace")
                self.attributes[key] = attributes.lenenc_bytes().decode("utf-8", "replace")


class PreparedStatement:
    def __init__(self, text, insert):
        self.text = text
        self.insert = insert
        self.parameter_count = insert.parameter_count()
        self.parameter_types = None
        self.long_data = {}


class Session:
    """One client connection: handshake, authentication, then commands until it ends."""

    def __init__(self, sock, peer_host, state):
        self.stream = wire.PacketStream(sock)
        self.peer_host = peer_host
        self.state = state
        self.args = state.args
        self.connection_id = state.next_connection_id()
        self.offered_capabilities = 0
        self.capabilities = 0
        self.database = None
        self.user = ""
        self.nonce = mysql_auth.make_nonce()
        self.password_forms = mysql_auth.password_forms(state.password, self.nonce)
        self.statements = {}
        self.next_statement_id = 1

    def record(self, event, **fields):
        fields.update(connection=self.connection_id, event=event)
        self.state.recorder.record(fields)

    def send_error(self, code, sql_state, message):
        self.stream.write(wire.error_packet(code, sql_state, message))

    def send_ok(self, affected_rows=0, last_insert_id=0, info=b""):
        self.stream.write(wire.ok_packet(self.capabilities, affected_rows, last_insert_id, info))

    def run(self):
        self.record("connect", peer=self.peer_host)
        try:
            if self.handshake():
                self.serve_commands()
        except (wire.ConnectionClosed, ConnectionError) as error:
            self.record("connection_error", error=str(error))
        finally:
            self.record("disconnect", open_statements=sorted(self.statements))

    # Handshake and authentication.

    def greeting(self):
        plugin = self.args.handshake_plugin.encode()
        offered = wire.MYSQL80_CAPABILITIES | (wire.CLIENT_SSL if self.args.offer_tls else 0)
        self.offered_capabilities = offered
        return (b"\x0a" + self.args.server_version.encode() + b"\0"
                + struct.pack("<I", self.connection_id) + self.nonce[:8] + b"\0"
                + struct.pack("<HBHH", offered & 0xFFFF, 255, wire.SERVER_STATUS_AUTOCOMMIT,
                              offered >> 16)
                + bytes([len(self.nonce) + 1]) + b"\0" * 10 + self.nonce[8:] + b"\0"
                + plugin + b"\0")

    def handshake(self):
        self.stream.write(self.greeting())
        payload = self.stream.read()
        if payload is None:
            self.record("no_handshake_response")
            return False
        response = HandshakeResponse(payload)
        if response.is_tls_request:
            self.record("tls_request", capabilities=response.capabilities)
            return False
        self.capabilities = response.capabilities & self.offered_capabilities
        self.user = response.user
        self.record("handshake_response", capabilities=response.capabilities,
                    max_packet=response.max_packet, charset=response.charset,
                    user=response.user, database=response.database, plugin=response.plugin,
                    attributes=response.attributes, **self.describe(response.auth_data))
        if self.capabilities & (wire.CLIENT_COMPRESS | wire.CLIENT_ZSTD_COMPRESSION):
            self.send_error(1158, "08S01", "This test server speaks no compressed protocol")
            return False
        if not self.authenticate(response):
            return False
        if response.database and response.database != self.args.database:
            message = "Unknown database '%s'" % response.database
            self.record("login_refused", error=message)
            self.send_error(1049, "42000", message)
            return False
        self.database = response.database or None
        self.send_ok()
        return True

    def describe(self, data):
        """The recorded view of bytes a client sent during authentication."""
        return {"data": data.hex(), "password_forms": mysql_auth.forms_in(data, self.password_forms)}

    def read_auth_packet(self, plugin):
        data = self.stream.read()
        if data is None:
            self.record("auth_packet", plugin=plugin, closed=True)
        else:
            self.record("auth_packet", plugin=plugin, closed=False, **self.describe(data))
        return data

    def send_more_data(self, data):
        self.stream.write(b"\x01" + data)

    def authenticate(self, response):
        plugin = self.args.plugin
        if response.plugin == plugin and not self.args.old_short_switch:
            data = response.auth_data
        else:
            if self.args.old_short_switch:
                self.stream.write(b"\xfe")
                self.record("auth_switch", plugin=plugin, short_form=True)
            else:
                if plugin == "dialog":
                    switch_data = DIALOG_PASSWORD_QUESTION
                elif plugin == "mysql_old_password":
                    switch_data = self.nonce[:8] + b"\0"
                else:
                    switch_data = self.nonce + b"\0"
                self.stream.write(b"\xfe" + plugin.encode() + b"\0" + switch_data)
                self.record("auth_switch", plugin=plugin, short_form=False)
            data = self.read_auth_packet(plugin)
            if data is None:
                self.record("auth_result", plugin=plugin, ok=False, path="switch",
                            reason="client closed the connection after the switch request")
                return False
        expected = self.state.password if response.user == self.args.user else None
        if plugin == "mysql_native_password":
            ok, path = expected is not None and data == mysql_auth.native_scramble(
                expected, self.nonce), "scramble"
        elif plugin == "caching_sha2_password":
            ok, path = self.authenticate_caching_sha2(data, expected)
        elif plugin == "sha256_password":
            ok, path = self.authenticate_sha256(data, expected)
        else:
            # A refused or asked-only plugin: whatever came back is recorded;
            # nobody is let in with it.
            ok, path = False, "refused plugin"
        if ok is None:
            return False
        self.record("auth_result", plugin=plugin, ok=ok, path=path)
        if not ok:
            self.send_error(1045, "28000", "Access denied for user '%s'@'%s' (using password: %s)"
                            % (response.user, self.peer_host, "YES" if data else "NO"))
            return False
        return True

    def authenticate_caching_sha2(self, data, expected):
        """Returns (ok, path); ok is None when the client went away."""
        if expected == b"" or not data:
            return expected == b"" and not data, "empty password"
        if self.state.is_cached(self.user) and data == mysql_auth.caching_sha2_scramble(
                expected, self.nonce):
            self.send_more_data(CACHED_LOGIN_SUCCEEDED)
            return True, "fast"
        # Not cached or no match: a MySQL 8 server asks for the password itself.
        self.send_more_data(PERFORM_FULL_AUTHENTICATION)
        data = self.read_auth_packet("caching_sha2_password")
        if data == CACHING_SHA2_REQUEST_PUBLIC_KEY:
            self.send_public_key("caching_sha2_password")
            data = self.read_auth_packet("caching_sha2_password")
        if data is None:
            return None, "full"
        ok = self.check_encrypted_password(data, expected)
        if ok:
            self.state.cache(self.user)
        return ok, "full"

    def authenticate_sha256(self, data, expected):
        if expected == b"" or not data:
            return expected == b"" and not data, "empty password"
        if data == SHA256_REQUEST_PUBLIC_KEY:
            self.send_public_key("sha256_password")
            data = self.read_auth_packet("sha256_password")
            if data is None:
                return None, "rsa"
        return self.check_encrypted_password(data, expected), "rsa"

    def send_public_key(self, plugin):
        self.record("public_key_sent", plugin=plugin)
        self.send_more_data(self.state.rsa_key.public_pem)

    def check_encrypted_password(self, data, expected):
        """On an unencrypted connection only an RSA-encrypted password is accepted."""
        key = self.state.rsa_key
        plain = key.decrypt(data) if len(data) == key.size else None
        self.record("rsa_decryption", ok=plain is not None)
        if plain is None or expected is None:
            return False
        return mysql_auth.xor_with_nonce(plain, self.nonce) == expected + b"\0"

    # Commands.

    def serve_commands(self):
        handlers = {
            wire.COM_QUERY: self.on_query,
            wire.COM_PING: self.on_ping,
            wire.COM_INIT_DB: self.on_init_db,
            wire.COM_STMT_PREPARE: self.on_prepare,
            wire.COM_STMT_EXECUTE: self.on_execute,
            wire.COM_STMT_SEND_LONG_DATA: self.on_send_long_data,
            wire.COM_STMT_CLOSE: self.on_close_statement,
            wire.COM_STMT_RESET: self.on_reset_statement,
            wire.COM_RESET_CONNECTION: self.on_reset_connection,
        }
        while True:
            self.stream.start_command()
            payload = self.stream.read()
            if payload is None or not payload:
                return
            command, body = payload[0], payload[1:]
            if command == wire.COM_QUIT:
                self.record("quit")
                return
            handler = handlers.get(command)
            if handler is None:
                self.record("unknown_command", command=command)
                self.send_error(1047, "08S01", "Unknown command")
                continue
            try:
                handler(body)
            except ValueError as error:
                self.record("malformed_packet", command=command, error=str(error))
                self.send_error(1835, "HY000", "Malformed communication packet.")

    def on_ping(self, body):
        self.record("ping")
        self.send_ok()

    def on_init_db(self, body):
        name = body.decode("utf-8", "replace")
        self.record("init_db", database=name)
        if name != self.args.database:
            self.send_error(1049, "42000", "Unknown database '%s'" % name)
            return
        self.database = name
        self.send_ok()

    def on_query(self, body):
        reader = wire.Reader(body)
        if self.capabilities & wire.CLIENT_QUERY_ATTRIBUTES:
            count = reader.lenenc_integer()
            reader.lenenc_integer()  # parameter set count, always 1
            if count:
                self.read_parameters(reader, count, None, with_names=True)
        text = reader.rest().decode("utf-8", "replace")
        try:
            result = self.state.table.execute_text(text, self.database)
        except SqlError as error:
            self.record("query", text=text, error=self.error_text(error))
            self.send_error(error.code, error.sql_state, error.message)
            return
        self.record("query", text=text, affected_rows=result.affected_rows)
        self.send_ok(result.affected_rows, result.last_insert_id, result.info)

    def on_prepare(self, body):
        text = body.decode("utf-8", "replace")
        try:
            insert = self.state.table.parse_insert(text.strip(), self.database)
        except SqlError as error:
            self.record("prepare", text=text, error=self.error_text(error))
            self.send_error(error.code, error.sql_state, error.message)
            return
        statement_id = self.next_statement_id
        self.next_statement_id += 1
        statement = PreparedStatement(text, insert)
        self.statements[statement_id] = statement
        self.record("prepare", text=text, statement_id=statement_id,
                    parameters=statement.parameter_count)
        response = (b"\x00" + struct.pack("<IHHBH", statement_id, 0, statement.parameter_count,
                                          0, 0))
        if self.capabilities & wire.CLIENT_OPTIONAL_RESULTSET_METADATA:
            response += b"\x01"
        self.stream.write(response)
        if statement.parameter_count:
            for _ in range(statement.parameter_count):
                self.stream.write(wire.column_definition(b"?", 0xFD))
            if not self.capabilities & wire.CLIENT_DEPRECATE_EOF:
                self.stream.write(wire.eof_packet())

    def unknown_statement(self, statement_id, command_name):
        self.send_error(1243, "HY000", "Unknown prepared statement handler (%d) given to %s"
                        % (statement_id, command_name))

    def on_execute(self, body):
        reader = wire.Reader(body)
        statement_id = reader.integer(4)
        flags = reader.integer(1)
        iterations = reader.integer(4)
        statement = self.statements.get(statement_id)
        if statement is None:
            # MySQL has no "last prepared statement" id: 0xFFFFFFFF is as unknown as any other.
            self.record("execute", statement_id=statement_id, known=False, flags=flags)
            self.unknown_statement(statement_id, "mysqld_stmt_execute")
            return
        count = statement.parameter_count
        with_names = bool(self.capabilities & wire.CLIENT_QUERY_ATTRIBUTES)
        if with_names and (count or flags & PARAMETER_COUNT_AVAILABLE):
            count = reader.lenenc_integer()
        values = self.read_parameters(reader, count, statement, with_names)
        event = dict(statement_id=statement_id, known=True, flags=flags, iterations=iterations)
        if values is None or len(values) < statement.parameter_count:
            self.record("execute", error="missing parameters", **event)
            self.send_error(1210, "HY000", "Incorrect arguments to mysqld_stmt_execute")
            return
        parameters = values[:statement.parameter_count]
        event["parameters"] = [self.describe_value(kind, value) for kind, value in parameters]
        statement.long_data = {}
        try:
            result = self.state.table.insert(statement.insert, [
                None if value is None else value.decode("utf-8", "replace")
                for _, value in parameters])
        except SqlError as error:
            self.record("execute", error=self.error_text(error), **event)
            self.send_error(error.code, error.sql_state, error.message)
            return
        self.record("execute", affected_rows=result.affected_rows, **event)
        self.send_ok(result.affected_rows, result.last_insert_id)

    def read_parameters(self, reader, count, statement, with_names):
        """Reads the null bitmap, the types (when sent) and the values; [(type, bytes|None)]."""
        if not count:
            return []
        null_bitmap = reader.take((count + 7) // 8)
        types = None
        if reader.integer(1):
            types = []
            for _ in range(count):
                types.append(reader.integer(2))
                if with_names:
                    reader.lenenc_bytes()
            if statement is not None:
                statement.parameter_types = types
        elif statement is not None:
            types = statement.parameter_types
        if types is None or len(types) != count:
            return None
        values = []
        for index, kind in enumerate(types):
            if null_bitmap[index // 8] & (1 << (index % 8)):
                values.append((kind, None))
            elif statement is not None and index in statement.long_data:
                values.append((kind, statement.long_data[index]))
            else:
                values.append((kind, self.read_binary_value(reader, kind & 0xFF)))
        return values

    @staticmethod
    def read_binary_value(reader, kind):
        if kind in _STRING_TYPES:
            return reader.lenenc_bytes()
        if kind in _INTEGER_WIDTHS:
            return str(reader.integer(_INTEGER_WIDTHS[kind])).encode()
        if kind == 0x04:
            return repr(struct.unpack("<f", reader.take(4))[0]).encode()
        if kind == 0x05:
            return repr(struct.unpack("<d", reader.take(8))[0]).encode()
        if kind in _TEMPORAL_TYPES:
            return reader.take(reader.integer(1)).hex().encode()
        if kind == 0x06:
            return None
        raise ValueError("unsupported parameter type %d" % kind)

    @staticmethod
    def describe_value(kind, value):
        if value is None:
            return {"type": kind, "null": True}
        return {"type": kind, "null": False, "value": value.decode("utf-8", "replace"),
                "hex": value.hex()}

    def on_send_long_data(self, body):
        reader = wire.Reader(body)
        statement_id = reader.integer(4)
        parameter = reader.integer(2)
        data = reader.rest()
        self.record("send_long_data", statement_id=statement_id, parameter=parameter,
                    length=len(data))
        statement = self.statements.get(statement_id)
        if statement is not None:
            statement.long_data[parameter] = statement.long_data.get(parameter, b"") + data

    def on_close_statement(self, body):
        statement_id = wire.Reader(body).integer(4)
        known = self.statements.pop(statement_id, None) is not None
        self.record("close_statement", statement_id=statement_id, known=known)

    def on_reset_statement(self, body):
        statement_id = wire.Reader(body).integer(4)
        statement = self.statements.get(statement_id)
        self.record("reset_statement", statement_id=statement_id, known=statement is not None)
        if statement is None:
            self.unknown_statement(statement_id, "mysqld_stmt_reset")
            return
        statement.long_data = {}
        self.send_ok()

    def on_reset_connection(self, body):
        self.record("reset_connection", open_statements=sorted(self.statements))
        self.statements.clear()
        self.send_ok()

    @staticmethod
    def error_text(error):
        return "Error %d (%s): %s" % (error.code, error.sql_state, error.message)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        Session(self.request, self.client_address[0], self.server.state).run()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--plugin", required=True, choices=ACCEPTED_PLUGINS + REFUSED_PLUGINS + ASKED_ONLY_PLUGINS,
                        help="authentication plugin of the account")
    parser.add_argument("--handshake-plugin", default="caching_sha2_password",
                        help="plugin named in the greeting (a MySQL 8 server's default)")
    parser.add_argument("--old-short-switch", action="store_true",
                        help="ask for the pre-4.1 scramble with the one-byte switch request")
    parser.add_argument("--cached", action="store_true",
                        help="caching_sha2_password: the account's hash is already cached")
    parser.add_argument("--offer-tls", action="store_true",
                        help="advertise TLS (a client that asks for it is recorded and dropped)")
    parser.add_argument("--user", default="dbupdate")
    parser.add_argument("--password", required=True)
    parser.add_argument("--database", default="phishdb")
    parser.add_argument("--rows", type=int, default=0, help="rows in phish at start")
    parser.add_argument("--server-version", default="8.0.40")
    parser.add_argument("--record", help="file that receives one JSON line per event")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    args = parser.parse_args(argv)
    if args.old_short_switch and args.plugin != "mysql_old_password":
        parser.error("--old-short-switch goes with --plugin mysql_old_password")
    return args


def exit_when_stdin_closes():
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


def main(argv):
    args = parse_arguments(argv)
    server = Server(("127.0.0.1", args.port), Handler)
    server.state = ServerState(args)
    if args.exit_on_stdin_eof:
        threading.Thread(target=exit_when_stdin_closes, daemon=True).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1:])
