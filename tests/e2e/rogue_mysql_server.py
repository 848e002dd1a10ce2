"""A rogue MySQL server for tests: it lets any login in and answers one chosen
statement (a text statement, or the execution of a prepared one) with a
request for a local file (the LOCAL INFILE request, 0xFB and a file name), as
a hostile server would to steal a client's files, or with packets of the
test's choosing (a count no server would send, rows where a count belongs).
It may also declare another number of parameters than the one "?" when it
prepares the chosen statement. Every other statement and ping succeeds, with
one affected row. It records whether the client said in its handshake that it
would send local files, and every packet that it sent in answer to the
request.

It runs in a thread of the test's own process, on 127.0.0.1 and a port the
system picks, until stop().
"""

import os
import socketserver
import struct
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mysql_server"))
import mysql_wire as wire  # noqa: E402

LOCAL_INFILE_REQUEST = b"\xfb"
# A MySQL 8.0 server's capabilities, without those that would change the
# framing (compression, TLS) or the end of a result (EOF packets).
CAPABILITIES = wire.MYSQL80_CAPABILITIES & ~(
    wire.CLIENT_COMPRESS | wire.CLIENT_ZSTD_COMPRESSION | wire.CLIENT_SSL
    | wire.CLIENT_DEPRECATE_EOF | wire.CLIENT_SESSION_TRACK | wire.CLIENT_QUERY_ATTRIBUTES
    | wire.CLIENT_OPTIONAL_RESULTSET_METADATA | wire.CLIENT_MULTI_FACTOR_AUTHENTICATION)
NONCE = bytes(range(0x21, 0x21 + 20))
# MariaDB's extended capability for bulk statements, as the greeting carries it.
MARIADB_STMT_BULK_OPERATIONS = 1 << 2


def affected_rows_answer(count):
    """An OK packet that reports count affected rows."""
    return [wire.ok_packet(CAPABILITIES, affected_rows=count)]


# A result of one column and no rows, as a text or a prepared statement's
# answer: column count, column definition, EOF, and the EOF that ends the rows.
RESULT_SET_ANSWER = [wire.lenenc_integer(1), wire.column_definition(b"Domain", 0xFD),
                     wire.eof_packet(), wire.eof_packet()]


class RogueHandler(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server
        stream = wire.PacketStream(self.request)
        # A MariaDB server leaves out the first capability and names bulk
        # statements among the extended ones at the end of the filler; the
        # client then sends a prepare and its execute at once.
        if server.mariadb:
            version = b"5.5.5-10.11.19-MariaDB"
            capabilities = CAPABILITIES & ~wire.CLIENT_LONG_PASSWORD
            filler = b"\0" * 6 + struct.pack("<I", MARIADB_STMT_BULK_OPERATIONS)
        else:
            version, capabilities, filler = b"8.0.40", CAPABILITIES, b"\0" * 10
        stream.write(b"\x0a" + version + b"\0" + struct.pack("<I", 1) + NONCE[:8] + b"\0"
                     + struct.pack("<HBHH", capabilities & 0xFFFF, 255,
                                   wire.SERVER_STATUS_AUTOCOMMIT, capabilities >> 16)
                     + bytes([len(NONCE) + 1]) + filler + NONCE[8:] + b"\0"
                     + b"mysql_native_password\0")
        response = stream.read()
        if response is None:
            return
        server.record_handshake(wire.Reader(response).integer(4))
        stream.write(wire.ok_packet(CAPABILITIES))  # whoever it is, and whatever it sent
        prepared = None
        while True:
            stream.start_command()
            try:
                command = stream.read()
            except wire.ConnectionClosed:
                return
            if command is None or command[0] == wire.COM_QUIT:
                return
            kind = command[0]
            server.record_command(kind)
            if kind == wire.COM_STMT_PREPARE:
                prepared = command[1:]
                # Statement 1, no result columns, one parameter unless told otherwise.
                parameters = server.parameters if prepared == server.statement else 1
                stream.write(b"\x00" + struct.pack("<IHHBH", 1, 0, parameters, 0, 0))
                if parameters:
                    for _ in range(parameters):
                        stream.write(wire.column_definition(b"?", 0xFD))
                    stream.write(wire.eof_packet())
                continue
            if kind == wire.COM_STMT_CLOSE:
                continue  # no answer
            asked = (kind == wire.COM_QUERY and command[1:] == server.statement
                     or kind == wire.COM_STMT_EXECUTE and prepared == server.statement)
            if asked and server.answer is not None:
                for packet in server.answer:
                    stream.write(packet)
            elif asked and server.requested_file is not None:
                stream.write(LOCAL_INFILE_REQUEST + server.requested_file.encode())
                if not self.record_file(stream):
                    return
            elif kind in (wire.COM_QUERY, wire.COM_PING, wire.COM_STMT_EXECUTE):
                stream.write(wire.ok_packet(CAPABILITIES, affected_rows=1))
            else:
                stream.write(wire.error_packet(1047, "08S01", "Unknown command"))

    def record_file(self, stream):
        """Records what the client sends in answer to the request: a client
        that refuses sends one empty packet, one that obeys sends the file and
        then the empty packet. The empty packet ends the file and is answered
        with OK, as a server does. False if the client went away first."""
        while True:
            try:
                packet = stream.read()
            except wire.ConnectionClosed:
                return False
            if packet is None:
                return False
            self.server.record_packet(packet)
            if not packet:
                stream.write(wire.ok_packet(CAPABILITIES))
                return True


class RogueMysqlServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, statement, requested_file=None, answer=None, parameters=1, mariadb=False):
        """statement: the text of the statement answered with the request;
        requested_file: the path asked for; answer: the packets sent instead
        of the request; parameters: how many the statement is prepared with;
        mariadb: whether it greets as a MariaDB server rather than MySQL 8.0."""
        super().__init__(("127.0.0.1", 0), RogueHandler)
        self.statement = statement.encode()
        self.requested_file = requested_file
        self.answer = answer
        self.parameters = parameters
        self.mariadb = mariadb
        self.commands = []  # the command byte of each command, in order
        self.lock = threading.Lock()
        self.local_files_offered = []  # one entry per connection
        self.packets_in_answer = []
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def port(self):
        return self.server_address[1]

    def record_handshake(self, capabilities):
        with self.lock:
            self.local_files_offered.append(bool(capabilities & wire.CLIENT_LOCAL_FILES))

    def record_command(self, kind):
        with self.lock:
            self.commands.append(kind)

    def record_packet(self, packet):
        with self.lock:
            self.packets_in_answer.append(packet)

    def stop(self):
        self.shutdown()
        self.server_close()
