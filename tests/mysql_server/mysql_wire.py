"""Framing and field encodings of the MySQL client/server protocol (server side)."""

import struct

# Capability flags, as a MySQL 8.0 server numbers them.
CLIENT_LONG_PASSWORD = 1 << 0
CLIENT_FOUND_ROWS = 1 << 1
CLIENT_LONG_FLAG = 1 << 2
CLIENT_CONNECT_WITH_DB = 1 << 3
CLIENT_NO_SCHEMA = 1 << 4
CLIENT_COMPRESS = 1 << 5
CLIENT_ODBC = 1 << 6
CLIENT_LOCAL_FILES = 1 << 7
CLIENT_IGNORE_SPACE = 1 << 8
CLIENT_PROTOCOL_41 = 1 << 9
CLIENT_INTERACTIVE = 1 << 10
CLIENT_SSL = 1 << 11
CLIENT_IGNORE_SIGPIPE = 1 << 12
CLIENT_TRANSACTIONS = 1 << 13
CLIENT_RESERVED = 1 << 14
CLIENT_SECURE_CONNECTION = 1 << 15
CLIENT_MULTI_STATEMENTS = 1 << 16
CLIENT_MULTI_RESULTS = 1 << 17
CLIENT_PS_MULTI_RESULTS = 1 << 18
CLIENT_PLUGIN_AUTH = 1 << 19
CLIENT_CONNECT_ATTRS = 1 << 20
CLIENT_PLUGIN_AUTH_LENENC_CLIENT_DATA = 1 << 21
CLIENT_CAN_HANDLE_EXPIRED_PASSWORDS = 1 << 22
CLIENT_SESSION_TRACK = 1 << 23
CLIENT_DEPRECATE_EOF = 1 << 24
CLIENT_OPTIONAL_RESULTSET_METADATA = 1 << 25
CLIENT_ZSTD_COMPRESSION = 1 << 26
CLIENT_QUERY_ATTRIBUTES = 1 << 27
CLIENT_MULTI_FACTOR_AUTHENTICATION = 1 << 28

# What a MySQL 8.0.40 server offers when TLS is switched off. Bit 0 set is
# also how clients tell a MySQL server from a MariaDB one.
MYSQL80_CAPABILITIES = (
    CLIENT_LONG_PASSWORD | CLIENT_FOUND_ROWS | CLIENT_LONG_FLAG | CLIENT_CONNECT_WITH_DB
    | CLIENT_NO_SCHEMA | CLIENT_COMPRESS | CLIENT_ODBC | CLIENT_LOCAL_FILES
    | CLIENT_IGNORE_SPACE | CLIENT_PROTOCOL_41 | CLIENT_INTERACTIVE | CLIENT_IGNORE_SIGPIPE
    | CLIENT_TRANSACTIONS | CLIENT_RESERVED | CLIENT_SECURE_CONNECTION
    | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS | CLIENT_PS_MULTI_RESULTS
    | CLIENT_PLUGIN_AUTH | CLIENT_CONNECT_ATTRS | CLIENT_PLUGIN_AUTH_LENENC_CLIENT_DATA
    | CLIENT_CAN_HANDLE_EXPIRED_PASSWORDS | CLIENT_SESSION_TRACK | CLIENT_DEPRECATE_EOF
    | CLIENT_OPTIONAL_RESULTSET_METADATA | CLIENT_ZSTD_COMPRESSION | CLIENT_QUERY_ATTRIBUTES
    | CLIENT_MULTI_FACTOR_AUTHENTICATION)

SERVER_STATUS_AUTOCOMMIT = 0x0002

# Commands.
COM_QUIT = 0x01
COM_INIT_DB = 0x02
COM_QUERY = 0x03
COM_PING = 0x0E
COM_STMT_PREPARE = 0x16
COM_STMT_EXECUTE = 0x17
COM_STMT_SEND_LONG_DATA = 0x18
COM_STMT_CLOSE = 0x19
COM_STMT_RESET = 0x1A
COM_RESET_CONNECTION = 0x1F

MAX_PAYLOAD = 0xFFFFFF


class ConnectionClosed(Exception):
    """The client closed the connection (or it broke) in the middle of a read."""


class PacketStream:
    """Reads and writes whole packets, keeping the sequence number in step."""

    def __init__(self, sock):
        self._sock = sock
        self.sequence = 0

    def _read_exact(self, count):
        data = bytearray()
        while len(data) < count:
            try:
                chunk = self._sock.recv(count - len(data))
            except OSError as error:
                raise ConnectionClosed(str(error)) from error
            if not chunk:
                if data:
                    raise ConnectionClosed("connection closed inside a packet")
                return None
            data += chunk
        return bytes(data)

    def read(self):
        """Returns the next payload, or None when the client has closed the connection."""
        payload = bytearray()
        while True:
            header = self._read_exact(4)
            if header is None:
                if payload:
                    raise ConnectionClosed("connection closed inside a packet")
                return None
            length = header[0] | header[1] << 8 | header[2] << 16
            self.sequence = (header[3] + 1) & 0xFF
            body = self._read_exact(length) if length else b""
            if body is None:
                raise ConnectionClosed("connection closed inside a packet")
            payload += body
            if length < MAX_PAYLOAD:
                return bytes(payload)

    def write(self, payload):
        while True:
            chunk, payload = payload[:MAX_PAYLOAD], payload[MAX_PAYLOAD:]
            header = struct.pack("<I", len(chunk))[:3] + bytes([self.sequence])
            self.sequence = (self.sequence + 1) & 0xFF
            self._sock.sendall(header + chunk)
            if len(chunk) < MAX_PAYLOAD:
                return

    def start_command(self):
        self.sequence = 0


class Reader:
    """Takes protocol fields off the front of a payload."""

    def __init__(self, data):
        self.data = data
        self.position = 0

    def remaining(self):
        return len(self.data) - self.position

    def take(self, count):
        if count > self.remaining():
            raise ValueError("packet too short")
        value = self.data[self.position:self.position + count]
        self.position += count
        return value

    def integer(self, width):
        return int.from_bytes(self.take(width), "little")

    def lenenc_integer(self):
        first = self.integer(1)
        if first < 0xFB:
            return first
        if first == 0xFC:
            return self.integer(2)
        if first == 0xFD:
            return self.integer(3)
        if first == 0xFE:
            return self.integer(8)
        raise ValueError("invalid length-encoded integer 0x%02x" % first)

    def lenenc_bytes(self):
        return self.take(self.lenenc_integer())

    def nul_terminated(self):
        end = self.data.find(b"\0", self.position)
        if end < 0:
            raise ValueError("missing NUL terminator")
        value = self.data[self.position:end]
        self.position = end + 1
        return value

    def rest(self):
        return self.take(self.remaining())


def lenenc_integer(value):
    if value < 0xFB:
        return bytes([value])
    if value <= 0xFFFF:
        return b"\xfc" + struct.pack("<H", value)
    if value <= 0xFFFFFF:
        return b"\xfd" + struct.pack("<I", value)[:3]
    return b"\xfe" + struct.pack("<Q", value)


def lenenc_bytes(value):
    return lenenc_integer(len(value)) + value


def ok_packet(capabilities, affected_rows=0, last_insert_id=0, info=b""):
    packet = (b"\x00" + lenenc_integer(affected_rows) + lenenc_integer(last_insert_id)
              + struct.pack("<HH", SERVER_STATUS_AUTOCOMMIT, 0))
    if info:
        packet += lenenc_bytes(info) if capabilities & CLIENT_SESSION_TRACK else info
    return packet


def error_packet(code, sql_state, message):
    """message: text, or bytes sent as they are."""
    if isinstance(message, str):
        message = message.encode("utf-8", "replace")
    return b"\xff" + struct.pack("<H", code) + b"#" + sql_state.encode() + message


def eof_packet():
    return b"\xfe" + struct.pack("<HH", 0, SERVER_STATUS_AUTOCOMMIT)


def column_definition(name, column_type, charset=63, length=0):
    """A ColumnDefinition41 packet as a MySQL 8.0 server sends it for a parameter."""
    return (lenenc_bytes(b"def") + lenenc_bytes(b"") + lenenc_bytes(b"") + lenenc_bytes(b"")
            + lenenc_bytes(name) + lenenc_bytes(b"") + b"\x0c"
            + struct.pack("<HIBHB", charset, length, column_type, 0x80, 0) + b"\x00\x00")
