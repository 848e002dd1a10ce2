#!/usr/bin/python3
"""A local phishing feed for tests: a test CA, TLS feed servers and a proxy.

Every server listens on 127.0.0.1 on a port the system picks. Clients reach
the feed by its own host name through the proxy, which routes by host name:

  CONNECT HOST           the feed (HTTP/1.1, or HTTP/2 with --http2)
  CONNECT h2.HOST        the feed over HTTP/2
  CONNECT mismatch.HOST  the feed, whose certificate does not name this host
  CONNECT untrusted.HOST a feed whose certificate comes from an unknown CA
  CONNECT silent.HOST    a server that accepts TCP and never answers
  CONNECT auth.HOST      the feed, once the CONNECT carries the proxy credentials
                         bob / s@cret (Basic); else 407
  CONNECT slow.HOST      the feed, the CONNECT answered after SLOW_CONNECT_SECONDS
  GET http://HOST/...    the feed over plain HTTP

A second proxy, routed alike, speaks TLS, with a certificate for 127.0.0.1
from the test CA.

Any path serves the feed. Without a query the answer is the one given on the
command line; query parameters choose another one, so one server run covers
many cases:

  status=N            status code
  body=TEXT           body
  gzip=1, gzip=0      body gzip-encoded (Content-Encoding: gzip), or not
  echo=1              body is a JSON array of the request line and header lines
  location=URL        a Location header
  header=NAME: VALUE  one more header line, sent as it is (repeatable)
  redirects=N         a redirect to the same URL with N-1, when N > 0
  redirect_status=L   comma-separated statuses the redirects cycle through
  cut=N               the last N bytes of the encoded body are not sent
  cut_mode=close      Content-Length counts them and the connection closes
  cut_mode=reset      Content-Length counts them and the connection is reset
                      (TCP RST) once the client has the bytes sent
  cut_mode=match      Content-Length leaves them out (a clean, short answer)
  interim=1           a 103 answer goes ahead of the final one (HTTP/1.1)
  fold=1              the head breaks off after its first header and a line of
                      white space (an obsolete line folding); the rest of it,
                      Location included, follows in a later packet (HTTP/1.1)
  endless=1           after the body, spaces follow for as long as the client
                      reads (HTTP/1.1)
  hold=NAME           the body waits until release=NAME is asked for, at most
                      5 s; it is then ["released"], or ["too late"]
  release=NAME        releases the answer held under NAME

A redirect answer demands X-Identity: a request without one gets a 400.
The options --cut, --cut-mode, --hold and --location set cut, cut_mode, hold
and location for the answer without a query, for a client whose URL cannot
carry one.

When every server listens, the script writes their addresses as shell
variable assignments to DIR/env (see with-feed-server.sh for the names).
"""

import argparse
import asyncio
import base64
import datetime
import fcntl
import gzip
import ipaddress
import json
import os
import select
import shlex
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import termios
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

HOLD_LIMIT_SECONDS = 5
SLOW_CONNECT_SECONDS = 2
PROXY_CREDENTIALS = "Basic " + base64.b64encode(b"bob:s@cret").decode()


# --- certificates -----------------------------------------------------------

def write_pem(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_ca(common_name):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder()
            .subject_name(name).issuer_name(name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=7))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                         content_commitment=False, key_encipherment=False,
                                         data_encipherment=False, key_agreement=False,
                                         encipher_only=False, decipher_only=False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
            .sign(key, hashes.SHA256()))
    return cert, key


def make_server_cert(ca_cert, ca_key, names):
    key = ec.generate_private_key(ec.SECP256R1())
    alternative_names = []
    for name in names:
        try:
            alternative_names.append(x509.IPAddress(ipaddress.ip_address(name)))
        except ValueError:
            alternative_names.append(x509.DNSName(name))
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, names[0])]))
            .issuer_name(ca_cert.subject)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=7))
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(x509.SubjectAlternativeName(alternative_names), critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()),
                           critical=False)
            .sign(ca_key, hashes.SHA256()))
    return cert, key


def write_server_files(directory, stem, cert, key):
    cert_path = os.path.join(directory, stem + ".pem")
    key_path = os.path.join(directory, stem + "-key.pem")
    write_pem(cert_path, cert.public_bytes(serialization.Encoding.PEM))
    write_pem(key_path, key.private_bytes(serialization.Encoding.PEM,
                                          serialization.PrivateFormat.PKCS8,
                                          serialization.NoEncryption()))
    return cert_path, key_path


def write_hashed_ca_dir(directory, ca_path):
    """A CA folder in OpenSSL's hashed layout, for SSL_CERT_DIR."""
    os.makedirs(directory)
    subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", ca_path],
                                  check=True, capture_output=True, text=True).stdout.strip()
    os.symlink(ca_path, os.path.join(directory, subject_hash + ".0"))


def tls_context(cert_path, key_path, alpn):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_path, key_path)
    context.set_alpn_protocols(alpn)
    return context


# --- what to answer ---------------------------------------------------------

class Answer:
    def __init__(self, status, body):
        self.status = status
        self.headers = []
        self.body = body
        self.cut = 0
        self.cut_mode = "close"
        self.interim = False
        self.fold = False
        self.endless = False
        self.hold = None
        self.release = None


def plan_answer(defaults, method, target, version, headers):
    """The answer to one request, from its query and the command-line defaults."""
    parsed = urllib.parse.urlsplit(target)
    pairs = urllib.parse.parse_qsl(parsed.query, keep_blank_values=True)
    query = dict(pairs)
    status = int(query.get("status", defaults.status))
    body = query["body"].encode() if "body" in query else defaults.body

    if "echo" in query:
        lines = [f"{method} {target} {version}"] + [f"{name}: {value}" for name, value in headers]
        body = json.dumps(lines).encode()

    redirects = int(query.get("redirects", "0"))
    if redirects > 0:
        if not any(name.lower() == "x-identity" for name, _ in headers):
            return Answer(400, b'["redirect hop without X-Identity"]')
        cycle = [int(s) for s in query.get("redirect_status", "302").split(",")]
        query["redirects"] = str(redirects - 1)
        answer = Answer(cycle[redirects % len(cycle)], b"")
        answer.headers.append(("Location", parsed.path + "?" + urllib.parse.urlencode(query)))
        return answer

    answer = Answer(status, body)
    location = query.get("location", defaults.location)
    if location is not None:
        answer.headers.append(("Location", location))
    for name, value in pairs:
        if name == "header":
            answer.headers.append(tuple(value.split(": ", 1)))
    if query.get("gzip", "1" if defaults.gzip else "0") == "1":
        answer.body = gzip.compress(answer.body, mtime=0)
        answer.headers.append(("Content-Encoding", "gzip"))
    answer.cut = int(query.get("cut", defaults.cut))
    answer.cut_mode = query.get("cut_mode", defaults.cut_mode)
    answer.interim = query.get("interim") == "1"
    answer.fold = query.get("fold") == "1"
    answer.endless = query.get("endless") == "1"
    # A release is never held: it would wait for itself.
    answer.hold = query.get("hold", None if "release" in query else defaults.hold)
    answer.release = query.get("release")
    return answer


class Holds:
    """Answers that wait for a release request, by name."""

    def __init__(self):
        self.lock = threading.Lock()
        self.events = {}

    def event(self, name):
        with self.lock:
            return self.events.setdefault(name, threading.Event())


# --- HTTP/1.1 ---------------------------------------------------------------

class FeedHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server
        answer = plan_answer(server.defaults, self.command, self.path, self.request_version,
                             list(self.headers.items()))
        if answer.release is not None:
            server.holds.event(answer.release).set()
        if answer.interim:
            self.send_response_only(103)
            self.send_header("Link", "</style.css>; rel=preload")
            self.end_headers()

        if answer.hold is not None:
            # Both bodies have the same length, so it can be announced up front.
            self.send_answer_head(answer, len(b'["released"]'))
            self.wfile.flush()
            released = server.holds.event(answer.hold).wait(HOLD_LIMIT_SECONDS)
            self.wfile.write(b'["released"]' if released else b'["too late"]')
            return

        if answer.endless:
            self.send_answer_head(answer, 1 << 50)
            self.wfile.write(answer.body)
            while True:
                self.wfile.write(b" " * 65536)

        sent = answer.body[:len(answer.body) - answer.cut]
        length = len(sent) if answer.cut_mode == "match" else len(answer.body)
        self.send_answer_head(answer, length)
        self.wfile.write(sent)
        if len(sent) < length:
            self.wfile.flush()
            self.close_connection = True
            if answer.cut_mode == "reset":
                reset_when_closed(self.connection)

    def send_answer_head(self, answer, content_length):
        self.send_response(answer.status)
        if answer.fold:
            self.send_header("X-Before-Fold", "1")
            self._headers_buffer.append(b" \r\n")
            self.flush_headers()
            # The client has the first part, and time to act on it, before
            # the rest is sent.
            wait_until_acknowledged(self.connection)
            time.sleep(0.2)
        for name, value in answer.headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(content_length))
        if self.server.tls is None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()


def wait_until_acknowledged(connection):
    """Waits until the client's end has acknowledged every byte sent, at most 5 s."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        queued = fcntl.ioctl(connection.fileno(), termios.TIOCOUTQ, b"\0\0\0\0")
        unacknowledged = struct.unpack("i", queued)[0]
        if unacknowledged == 0:
            break
        time.sleep(0.005)


def reset_when_closed(connection):
    """Makes closing the connection send a TCP RST, once the client's end has
    acknowledged every byte sent (a reset drops what is still unsent)."""
    wait_until_acknowledged(connection)
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


class TlsServer(socketserver.ThreadingTCPServer):
    """A threading server that speaks TLS unless tls is None. The handshake
    runs in the connection's own thread, so a stalled client holds up no one
    else; a connection that breaks off ends quietly."""

    daemon_threads = True
    allow_reuse_address = True

    def finish_request(self, request, client_address):
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        try:
            self.RequestHandlerClass(request, client_address, self)
        except (ssl.SSLError, OSError):
            pass
        finally:
            request.close()


class FeedServer(TlsServer):
    """HTTP/1.1 feed, with TLS unless tls is None."""

    def __init__(self, defaults, holds, tls):
        super().__init__(("127.0.0.1", 0), FeedHandler)
        self.defaults = defaults
        self.holds = holds
        self.tls = tls


# --- HTTP/2 -----------------------------------------------------------------

def make_asgi_app(defaults):
    async def app(scope, receive, send):
        if scope["type"] == "lifespan":
            while True:
                message = await receive()
                if message["type"] == "lifespan.startup":
                    await send({"type": "lifespan.startup.complete"})
                elif message["type"] == "lifespan.shutdown":
                    await send({"type": "lifespan.shutdown.complete"})
                    return
        target = scope["raw_path"].decode()
        if scope["query_string"]:
            target += "?" + scope["query_string"].decode()
        headers = [(name.decode(), value.decode()) for name, value in scope["headers"]]
        answer = plan_answer(defaults, scope["method"], target, "HTTP/" + scope["http_version"],
                             headers)
        response_headers = [(name.lower().encode(), value.encode()) for name, value in answer.headers]
        response_headers.append((b"content-length", str(len(answer.body)).encode()))
        await send({"type": "http.response.start", "status": answer.status,
                    "headers": response_headers})
        await send({"type": "http.response.body", "body": answer.body})
    return app


def start_http2_server(defaults, cert_path, key_path):
    from hypercorn.asyncio import serve
    from hypercorn.config import Config

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    port = listener.getsockname()[1]
    config = Config()
    # The server takes the socket over; detached, it is not closed when the
    # listener object goes away.
    config.bind = [f"fd://{listener.detach()}"]
    config.certfile = cert_path
    config.keyfile = key_path
    config.alpn_protocols = ["h2"]
    config.accesslog = None
    config.errorlog = None

    ready = threading.Event()

    def run():
        loop = asyncio.new_event_loop()
        never = asyncio.Event()
        loop.call_soon(ready.set)
        loop.run_until_complete(serve(make_asgi_app(defaults), config, shutdown_trigger=never.wait))

    threading.Thread(target=run, daemon=True).start()
    ready.wait()
    return port


# --- a server that never answers ---------------------------------------------

def start_silent_server():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    held = []

    def run():
        while True:
            connection, _ = listener.accept()
            held.append(connection)

    threading.Thread(target=run, daemon=True).start()
    return listener.getsockname()[1]


# --- proxy ------------------------------------------------------------------

def relay(a, b):
    """Copies bytes both ways until either side closes or fails. When one side
    resets its connection, the other is reset too, so that a client sees
    through the tunnel what the server did."""
    sockets = [a, b]
    try:
        while True:
            # A TLS socket may hold decrypted bytes that select cannot see.
            readable = [s for s in sockets if isinstance(s, ssl.SSLSocket) and s.pending()]
            if not readable:
                readable, _, _ = select.select(sockets, [], [])
            for source in readable:
                other = b if source is a else a
                try:
                    data = source.recv(65536)
                except ConnectionResetError:
                    reset_when_closed(other)
                    other.close()
                    return
                if not data:
                    return
                other.sendall(data)
    except OSError:
        return


def read_request_head(sock):
    """Reads up to the blank line that ends a request's head (and whatever came
    with it); None when the client closes first."""
    head = b""
    while b"\r\n\r\n" not in head:
        data = sock.recv(65536)
        if not data:
            return None
        head += data
    return head


def has_header(head_rest, name, value):
    """Whether the header lines before the blank line hold NAME: VALUE."""
    for line in head_rest.split(b"\r\n\r\n", 1)[0].split(b"\r\n"):
        found, _, found_value = line.decode("latin-1").partition(":")
        if found.strip().lower() == name and found_value.strip() == value:
            return True
    return False


class ProxyHandler(socketserver.BaseRequestHandler):
    """CONNECT tunnels to TLS servers, and plain HTTP requests in absolute form,
    routed by the host name in the request."""

    def handle(self):
        head = read_request_head(self.request)
        if head is None:
            return
        request_line, rest = head.split(b"\r\n", 1)
        method, target, version = request_line.decode("latin-1").split(" ", 2)
        if method == "CONNECT":
            host = target.rsplit(":", 1)[0].lower()
            port = self.server.tunnel_routes.get(host)
            if port is None:
                self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            if host in self.server.authenticated_hosts and not has_header(
                    rest, "proxy-authorization", PROXY_CREDENTIALS):
                self.request.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                     b"Proxy-Authenticate: Basic realm=\"feed\"\r\n"
                                     b"Content-Length: 0\r\n\r\n")
                return
            upstream = socket.create_connection(("127.0.0.1", port))
            if host in self.server.slow_hosts:
                time.sleep(SLOW_CONNECT_SECONDS)
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            upstream.sendall(rest.split(b"\r\n\r\n", 1)[1])
        else:
            parsed = urllib.parse.urlsplit(target)
            port = self.server.plain_routes.get((parsed.hostname or "").lower())
            if parsed.scheme != "http" or port is None:
                self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            origin_form = parsed.path or "/"
            if parsed.query:
                origin_form += "?" + parsed.query
            upstream = socket.create_connection(("127.0.0.1", port))
            upstream.sendall(f"{method} {origin_form} {version}\r\n".encode("latin-1") + rest)
        with upstream:
            relay(self.request, upstream)


class ProxyServer(TlsServer):
    """The proxy, speaking TLS unless tls is None."""

    def __init__(self, tunnel_routes, plain_routes, authenticated_hosts, slow_hosts, tls=None):
        super().__init__(("127.0.0.1", 0), ProxyHandler)
        self.tunnel_routes = tunnel_routes
        self.plain_routes = plain_routes
        self.authenticated_hosts = authenticated_hosts
        self.slow_hosts = slow_hosts
        self.tls = tls


# --- main -------------------------------------------------------------------

def serve_in_thread(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", required=True, help="an empty folder for the CA, keys and the env file")
    parser.add_argument("--host", default="feed.invalid", help="the feed's host name")
    parser.add_argument("--status", type=int, default=200, help="status code of the default answer")
    body = parser.add_mutually_exclusive_group()
    body.add_argument("--body", default="[]", help="body of the default answer")
    body.add_argument("--body-file", help="file that holds the body of the default answer")
    parser.add_argument("--gzip", action="store_true", help="gzip-encode the default answer")
    parser.add_argument("--http2", action="store_true", help="serve HOST over HTTP/2")
    parser.add_argument("--cut", type=int, default=0, help="cut=N for the default answer")
    parser.add_argument("--cut-mode", choices=["close", "reset", "match"], default="close",
                        help="cut_mode for the default answer")
    parser.add_argument("--hold", metavar="NAME", help="hold=NAME for the default answer")
    parser.add_argument("--location", metavar="URL", help="location=URL for the default answer")
    args = parser.parse_args()

    defaults = argparse.Namespace(status=args.status, gzip=args.gzip, cut=args.cut,
                                  cut_mode=args.cut_mode, hold=args.hold, location=args.location)
    if args.body_file:
        with open(args.body_file, "rb") as f:
            defaults.body = f.read()
    else:
        defaults.body = args.body.encode()

    host = args.host.lower()
    directory = args.dir
    ca_cert, ca_key = make_ca("dbupdate test CA")
    ca_path = os.path.join(directory, "ca.pem")
    write_pem(ca_path, ca_cert.public_bytes(serialization.Encoding.PEM))
    write_hashed_ca_dir(os.path.join(directory, "ca-dir"), ca_path)
    feed_cert, feed_key = make_server_cert(ca_cert, ca_key,
                                           [host, "h2." + host, "auth." + host, "slow." + host, "127.0.0.1"])
    feed_files = write_server_files(directory, "feed", feed_cert, feed_key)
    rogue_ca_cert, rogue_ca_key = make_ca("unknown CA")
    rogue_cert, rogue_key = make_server_cert(rogue_ca_cert, rogue_ca_key, ["untrusted." + host, host])
    rogue_files = write_server_files(directory, "untrusted", rogue_cert, rogue_key)

    holds = Holds()
    http1_port = serve_in_thread(FeedServer(defaults, holds, tls_context(*feed_files, ["http/1.1"])))
    plain_port = serve_in_thread(FeedServer(defaults, holds, None))
    untrusted_port = serve_in_thread(FeedServer(defaults, holds, tls_context(*rogue_files, ["http/1.1"])))
    http2_port = start_http2_server(defaults, *feed_files)
    silent_port = start_silent_server()
    tunnel_routes = {
        host: http2_port if args.http2 else http1_port,
        "h2." + host: http2_port,
        "mismatch." + host: http1_port,
        "untrusted." + host: untrusted_port,
        "silent." + host: silent_port,
        "auth." + host: http1_port,
        "slow." + host: http1_port,
    }
    proxy_routes = (tunnel_routes, {host: plain_port}, {"auth." + host}, {"slow." + host})
    proxy_port = serve_in_thread(ProxyServer(*proxy_routes))
    tls_proxy_port = serve_in_thread(ProxyServer(*proxy_routes, tls=tls_context(*feed_files, ["http/1.1"])))

    variables = {
        "TEST_FEED_HOST": host,
        "TEST_FEED_URL": f"https://{host}/v2/all",
        "TEST_FEED_PROXY": f"http://127.0.0.1:{proxy_port}",
        "TEST_FEED_TLS_PROXY": f"https://127.0.0.1:{tls_proxy_port}",
        "TEST_FEED_CA_FILE": ca_path,
        "TEST_FEED_CA_DIR": os.path.join(directory, "ca-dir"),
        "TEST_FEED_PORT": str(http2_port if args.http2 else http1_port),
        "TEST_FEED_HTTP2_PORT": str(http2_port),
        "TEST_FEED_PLAIN_PORT": str(plain_port),
        "TEST_FEED_SILENT_PORT": str(silent_port),
        "TEST_FEED_PID": str(os.getpid()),
    }
    env_path = os.path.join(directory, "env")
    with open(env_path + ".partial", "w") as f:
        for name, value in variables.items():
            f.write(f"export {name}={shlex.quote(value)}\n")
    os.rename(env_path + ".partial", env_path)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
