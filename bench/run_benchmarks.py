#!/usr/bin/python3
"""Measures what the tool costs next to what the database costs, and prints it.

bench/run.sh runs "all" under tests/db/with-mariadb.sh. For the measurements
that need the feed, "all" starts one tests/feed/with-feed-server.sh for each
feed size, one inside the other, and runs this script again inside them; it
hands its figures back as one line of JSON:

  run_benchmarks.py all BUILD_DIR [--repeats N]
  run_benchmarks.py insert-phase BUILD_DIR REPEATS FEED_FILE...
  run_benchmarks.py feed-memory BUILD_DIR
"""

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
WITH_FEED_SERVER = os.path.join(HERE, "..", "tests", "feed", "with-feed-server.sh")

INSERT_SIZES = (10_000, 100_000)
MEMORY_SIZE = 1_000_000
# Gzip answers of about 1 MB that decode to 1 GiB (feed_memory --gzip-bomb).
BOMB_KINDS = ("white-space", "digits", "empty-strings", "huge-string")

# Targets the figures are held against.
MOST_INSERT_RATIO = 1.15
MOST_CPU_SHARE = 0.15
MOST_MEMORY_RATIO = 1.5
MOST_GROWTH = 1.2

WORDS = ("secure", "login", "account", "verify", "update", "wallet", "support", "service",
         "billing", "signin", "auth", "portal", "online", "bank", "mail", "cloud", "id",
         "recovery", "confirm", "customer", "help", "access", "web", "my", "pay", "token")
TOP_LEVEL = ("com", "net", "org", "info", "xyz", "top", "online", "site", "io", "co.uk", "app")


# --- feeds -------------------------------------------------------------------

def feed_domains(count):
    """count distinct domains that look like a phishing feed's, the same every time."""
    rng = random.Random(count)
    domains = []
    for i in range(count):
        name = "%s-%s%s.%s" % (rng.choice(WORDS), rng.choice(WORDS), base36(i), rng.choice(TOP_LEVEL))
        if rng.random() < 0.75:
            name = rng.choice(WORDS) + "." + name
        domains.append(name)
    return domains


def base36(number):
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"
    text = ""
    while True:
        number, digit = divmod(number, 36)
        text = digits[digit] + text
        if number == 0:
            return text


def write_feed(directory, count):
    """A feed body of count domains, written without white space (the least
    bytes per domain, so the hardest case for memory over body size)."""
    path = os.path.join(directory, "feed-%d.json" % count)
    with open(path, "w") as f:
        json.dump(feed_domains(count), f, separators=(",", ":"))
    return path


# --- the servers ---------------------------------------------------------------

class Database:
    """The throwaway server of tests/db/with-mariadb.sh, as root on its socket."""

    def __init__(self):
        self.socket = os.environ["TEST_DB_SOCKET"]
        self.name = os.environ["TEST_DB_NAME"]

    def query(self, sql):
        result = subprocess.run(
            ["mariadb", "--no-defaults", "--socket=" + self.socket, "-uroot", "--batch",
             "--skip-column-names", self.name],
            input=sql, capture_output=True, text=True, check=True)
        return result.stdout.strip()

    def empty_table(self):
        """An empty phish table and counter, so that no purge of an earlier run's
        rows runs beside the next measurement."""
        self.query("TRUNCATE TABLE phish;")

    def row_count(self):
        return int(self.query("SELECT COUNT(*) FROM phish;"))


def feed_client_env(feed):
    """What a client needs to reach feed number `feed` as the tool reaches the
    feed in production."""
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HTTPS_PROXY": os.environ["BENCH_FEED_PROXY_%d" % feed],
            "SSL_CERT_FILE": os.environ["BENCH_FEED_CA_FILE_%d" % feed]}


def under_feeds(build_dir, feed_files, *command):
    """Runs this script's command inside one with-feed-server.sh for each of
    feed_files, which all answer for the host built into the tool, each behind
    a proxy of its own; returns the JSON that the command printed last."""
    host = urllib.parse.urlsplit(built_feed_url(build_dir)).hostname
    wrapped = [sys.executable, os.path.abspath(__file__), *command]
    for feed, feed_file in reversed(list(enumerate(feed_files))):
        # Each wrapper sets the same variable names, so a wrapped wrapper
        # would hide the ones outside it; they are kept under numbered names.
        keep = ('export BENCH_FEED_PROXY_%d="$TEST_FEED_PROXY" BENCH_FEED_CA_FILE_%d="$TEST_FEED_CA_FILE";'
                ' exec "$@"' % (feed, feed))
        wrapped = [WITH_FEED_SERVER, "--host", host, "--body-file", feed_file, "--",
                   "/bin/bash", "-c", keep, "bash", *wrapped]
    result = subprocess.run(wrapped, stdout=subprocess.PIPE, check=True, text=True)
    return json.loads(result.stdout.splitlines()[-1])


def built_feed_url(build_dir):
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("FEED_URL:"):
                return line.split("=", 1)[1].strip()
    raise SystemExit("no FEED_URL in %s/CMakeCache.txt" % build_dir)


# --- programs ------------------------------------------------------------------

def program(build_dir, name):
    paths = {"dbupdate": "src/dbupdate/dbupdate", "insert_baseline": "bench/insert_baseline",
             "feed_memory": "bench/feed_memory",
             "domain_list_decoder_bench": "bench/domain_list_decoder_bench"}
    return os.path.join(build_dir, paths[name])


def key_values(line):
    return {key: float(value) for key, value in (word.split("=", 1) for word in line.split())}


def run_feed_memory(build_dir, feed, url):
    result = subprocess.run([program(build_dir, "feed_memory"), url], env=feed_client_env(feed),
                            stdout=subprocess.PIPE, check=True, text=True)
    return key_values(result.stdout)


def cpu_seconds_so_far(pid):
    """User and system time of a running process, from the same accounting as
    the rusage that wait4 returns, in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_dbupdate(build_dir, workdir, feed, count):
    """One run of the tool. The insert phase is taken from the report lines as
    they arrive: from the status line (printed before the body is read) to the
    total line, so the body's transfer and decode count against the tool. Its
    CPU time is the whole run's less what was spent up to the status line:
    the small part before is in clock ticks, the rest exact."""
    env = feed_client_env(feed)
    env.update({"DB_USER": os.environ["TEST_DB_USER"], "DB_PASS": os.environ["TEST_DB_PASS"],
                "DB_HOST": os.environ["TEST_DB_HOST"], "DB_PORT": os.environ["TEST_DB_PORT"],
                "DATABASE": os.environ["TEST_DB_NAME"]})
    with tempfile.TemporaryFile() as errors, subprocess.Popen(
            [program(build_dir, "dbupdate")], cwd=workdir, env=env, stdout=subprocess.PIPE,
            stderr=errors) as process:
        marks = {}
        lines = []
        for line in process.stdout:
            now = time.perf_counter()
            if line.startswith(b"Status code:"):
                marks["status"] = now
                cpu_before_inserts = cpu_seconds_so_far(process.pid)
            elif line.startswith(b"Total number of rows affected:"):
                marks["total"] = now
            lines.append(line.decode())
        _, wait_status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(wait_status)
        errors.seek(0)
        if process.returncode != 0 or not lines or lines[-1] != "Total number of rows affected: %d\n" % count:
            raise SystemExit("dbupdate failed (%d): %s%s" % (process.returncode, "".join(lines),
                                                             errors.read().decode()))
    run_cpu = usage.ru_utime + usage.ru_stime
    return {"seconds": marks["total"] - marks["status"], "cpu_seconds": run_cpu - cpu_before_inserts}


def run_baseline(build_dir, kind, feed_file):
    result = subprocess.run([program(build_dir, "insert_baseline"), kind, feed_file],
                            stdout=subprocess.PIPE, check=True, text=True)
    return key_values(result.stdout)


# --- measurements ----------------------------------------------------------------

def expect_rows(db, count):
    rows = db.row_count()
    if rows != count:
        raise SystemExit("phish holds %d rows after a run, not %d" % (rows, count))


def measure_insert_phase(build_dir, feed_files, repeats):
    """The tool's insert phase and the two baseline loops for each feed, on the
    same server and an emptied table each time. A turn runs every kind at every
    size once, so that each figure of a turn is taken under the same load."""
    db = Database()
    url = os.environ["TEST_FEED_URL"]
    sizes = []
    for feed_file in feed_files:
        with open(feed_file) as f:
            sizes.append({"count": len(json.load(f)), "body_seconds": [], "tool": [], "text": [],
                          "prepared": []})
    kinds = ["tool", "text", "prepared"]
    with tempfile.TemporaryDirectory(prefix="dbupdate-bench.") as workdir:
        open(os.path.join(workdir, ".env"), "w").close()
        for turn in range(repeats):
            for feed, (feed_file, size) in enumerate(zip(feed_files, sizes)):
                # What of the tool's insert phase is not inserting: reading and
                # decoding the body.
                size["body_seconds"].append(run_feed_memory(build_dir, feed, url)["body_seconds"])
                # Turning the order round spreads any drift of the disk over all three.
                for kind in kinds[turn % 3:] + kinds[:turn % 3]:
                    db.empty_table()
                    if kind == "tool":
                        size[kind].append(run_dbupdate(build_dir, workdir, feed, size["count"]))
                        expect_rows(db, size["count"] + 2)  # the seed rows and every domain
                    else:
                        size[kind].append(run_baseline(build_dir, kind, feed_file))
                        expect_rows(db, size["count"])
    return sizes


def measure_feed_memory(build_dir):
    """The feed over HTTP/1.1 and, by the name h2.HOST, over HTTP/2; plain and gzip each."""
    url = os.environ["TEST_FEED_URL"]
    host = os.environ["TEST_FEED_HOST"]
    h2_url = url.replace("://" + host + "/", "://h2." + host + "/", 1)
    return {"plain": run_feed_memory(build_dir, 0, url),
            "gzip": run_feed_memory(build_dir, 0, url + "?gzip=1"),
            "h2 plain": run_feed_memory(build_dir, 0, h2_url),
            "h2 gzip": run_feed_memory(build_dir, 0, h2_url + "?gzip=1")}


def measure_bombs(build_dir):
    """Peak memory of decoding each kind of gzip bomb; needs no server."""
    bombs = {}
    for kind in BOMB_KINDS:
        result = subprocess.run([program(build_dir, "feed_memory"), "--gzip-bomb", kind],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True, text=True)
        bombs[kind] = key_values(result.stdout)
        bombs[kind]["outcome"] = result.stderr.strip().removeprefix("feed_memory: ") or (
            "%d domains" % bombs[kind]["domains"])
    return bombs


def measure_decode(build_dir, feed_file):
    result = subprocess.run(
        [program(build_dir, "domain_list_decoder_bench"), feed_file, "--benchmark_format=json",
         "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
        stdout=subprocess.PIPE, check=True, text=True)
    for entry in json.loads(result.stdout)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            return entry
    raise SystemExit("no median in the decode benchmark's output")


# --- the report ------------------------------------------------------------------

def median(values):
    return statistics.median(values)


def verdict(met):
    return "met" if met else "MISSED"


class InsertFigures:
    """The figures of one feed size. Each ratio compares runs of the same turn,
    which cancels most of the drift of a shared disk."""

    def __init__(self, m):
        self.count = m["count"]
        self.body_seconds = median(m["body_seconds"])
        tool, text, prepared = m["tool"], m["text"], m["prepared"]
        self.tool_per_row = median([r["seconds"] for r in tool]) / self.count
        self.text_per_row = median([r["seconds"] for r in text]) / self.count
        self.prepared_per_row = median([r["seconds"] for r in prepared]) / self.count
        ratios = [t["seconds"] / b["seconds"] for t, b in zip(tool, text)]
        self.ratio = median(ratios)
        self.ratio_range = (min(ratios), max(ratios))
        self.ratio_without_body = median([(t["seconds"] - self.body_seconds) / b["seconds"]
                                           for t, b in zip(tool, text)])
        self.prepared_ratio = median([p["seconds"] / b["seconds"] for p, b in zip(prepared, text)])
        self.tool_over_prepared = median([t["seconds"] / p["seconds"] for t, p in zip(tool, prepared)])
        self.cpu_per_row = median([r["cpu_seconds"] for r in tool]) / self.count
        self.cpu_share = median([r["cpu_seconds"] / r["seconds"] for r in tool])
        self.text_cpu_per_row = median([r["cpu_seconds"] for r in text]) / self.count
        self.text_cpu_share = median([r["cpu_seconds"] / r["seconds"] for r in text])
        self.prepared_cpu_per_row = median([r["cpu_seconds"] for r in prepared]) / self.count
        self.prepared_cpu_share = median([r["cpu_seconds"] / r["seconds"] for r in prepared])


def report(inserts, memory, memory_body_bytes, bombs, decode, repeats):
    db = Database()
    figures = [InsertFigures(m) for m in inserts]
    print("dbupdate benchmarks: medians of %d runs of each kind, taken in turns"
          % repeats)
    print("MariaDB %s on loopback, innodb_flush_log_at_trx_commit=%s%s; the feed over TLS through"
          % (db.query("SELECT VERSION();"), db.query("SELECT @@innodb_flush_log_at_trx_commit;"),
             ", server options: " + os.environ["TEST_DB_SERVER_ARGS"]
             if os.environ.get("TEST_DB_SERVER_ARGS") else ""))
    print("a local CONNECT proxy")
    print()
    print("1. Insert phase of a real run (from its \"Status code:\" line to its \"Total\" line, so")
    print("   reading and decoding the body count too), against loops of one statement per row:")
    print("   text = autocommitted text INSERT; prepared = prepared and executed in one round trip,")
    print("   then released, as the store does it, without the rest of the tool")
    print("%9s %9s %9s %9s %8s %13s %9s %10s %8s" % (
        "domains", "dbupdate", "text", "prepared", "dbupdate", "range of", "prepared", "dbupdate/",
        "body"))
    print("%9s %9s %9s %9s %8s %13s %9s %10s %8s" % (
        "", "us/row", "us/row", "us/row", "/text", "the turns", "/text", "prepared", "read s"))
    for f in figures:
        print("%9d %9.1f %9.1f %9.1f %8.3f %6.3f-%-6.3f %9.3f %10.3f %8.3f" % (
            f.count, f.tool_per_row * 1e6, f.text_per_row * 1e6, f.prepared_per_row * 1e6, f.ratio,
            *f.ratio_range, f.prepared_ratio, f.tool_over_prepared, f.body_seconds))
    print("   dbupdate/text less the body's reading and decoding (feed_memory): %s" % ", ".join(
        "%.3f at %d" % (f.ratio_without_body, f.count) for f in figures))
    print()
    print("2. CPU time (user+system) of the client process while it inserts")
    print("%9s %10s %10s %10s %10s %10s %10s" % (
        "domains", "dbupdate", "share of", "prepared", "share of", "text", "share of"))
    print("%9s %10s %10s %10s %10s %10s %10s" % (
        "", "us/row", "wall time", "us/row", "wall time", "us/row", "wall time"))
    for f in figures:
        print("%9d %10.1f %9.1f%% %10.1f %9.1f%% %10.1f %9.1f%%" % (
            f.count, f.cpu_per_row * 1e6, f.cpu_share * 100, f.prepared_cpu_per_row * 1e6,
            f.prepared_cpu_share * 100, f.text_cpu_per_row * 1e6, f.text_cpu_share * 100))
    print()
    print("3. Peak resident memory of requestFeed + readDomainList of %d domains, held"
          % MEMORY_SIZE)
    print("   (feed_memory), over HTTP/1.1 and HTTP/2 (h2); decoded body %.1f MB"
          % (memory_body_bytes / 1e6))
    print("%9s %10s %10s %10s %18s %10s %10s" % ("answer", "peak MB", "peak/body", "start MB",
                                                 "(peak-start)/body", "request s", "body s"))
    memory_ratios = {}
    for encoding, m in memory.items():
        peak, start = m["peak_kib"] * 1024, m["start_kib"] * 1024
        memory_ratios[encoding] = peak / memory_body_bytes
        print("%9s %10.1f %10.2f %10.1f %18.2f %10.3f %10.3f" % (
            encoding, peak / 1e6, memory_ratios[encoding], start / 1e6,
            (peak - start) / memory_body_bytes, m["request_seconds"], m["body_seconds"]))
    print("   (the gzip request time is mostly the test server compressing the body before it answers)")
    print()
    print("   Gzip bombs: an answer of about 1 MB that decodes to 1 GiB, decoded in memory")
    print("%15s %10s %10s %10s %10s  %s" % ("kind", "answer MB", "peak MB", "start MB", "body s",
                                           "outcome"))
    for kind, b in bombs.items():
        print("%15s %10.2f %10.1f %10.1f %10.3f  %s" % (
            kind, b["encoded_bytes"] / 1e6, b["peak_kib"] * 1024 / 1e6, b["start_kib"] * 1024 / 1e6,
            b["body_seconds"], b["outcome"][:70]))
    print()
    print("4. Decode speed: decodeDomainList over the %d-domain body in memory (Google Benchmark)"
          % MEMORY_SIZE)
    print("   %.1f MB/s, %.2f million domains/s" % (decode["bytes_per_second"] / 1e6,
                                                     decode["domains_per_second"] / 1e6))
    print()
    small, large = inserts[0], inserts[-1]

    def growth_of(kind, figure):
        return median([(l[figure] / large["count"]) / (s[figure] / small["count"])
                       for s, l in zip(small[kind], large[kind])])

    growth = growth_of("tool", "seconds")
    print("5. Growth: per-row time at %d over per-row time at %d (of the same turn)"
          % (large["count"], small["count"]))
    print("   dbupdate %.3f; text loop %.3f, prepared loop %.3f (the server's own); dbupdate's CPU"
          " per row %.3f" % (growth, growth_of("text", "seconds"), growth_of("prepared", "seconds"),
                             growth_of("tool", "cpu_seconds")))
    print()
    print("Targets")
    print("   insert-phase ratio <= %.2f: %s  %s" % (
        MOST_INSERT_RATIO, ", ".join("%.3f at %d" % (f.ratio, f.count) for f in figures),
        verdict(all(f.ratio <= MOST_INSERT_RATIO for f in figures))))
    print("   own CPU <= %d%% of wall time during inserts: %s  %s" % (
        MOST_CPU_SHARE * 100, ", ".join("%.1f%% at %d" % (f.cpu_share * 100, f.count) for f in figures),
        verdict(all(f.cpu_share <= MOST_CPU_SHARE for f in figures))))
    print("   peak memory <= %.1f x body at %d: %s  %s" % (
        MOST_MEMORY_RATIO, MEMORY_SIZE, ", ".join("%.2f %s" % (r, e) for e, r in memory_ratios.items()),
        verdict(all(r <= MOST_MEMORY_RATIO for r in memory_ratios.values()))))
    print("   growth <= %.1f: %.3f  %s" % (MOST_GROWTH, growth, verdict(growth <= MOST_GROWTH)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    everything = commands.add_parser("all")
    everything.add_argument("build_dir")
    everything.add_argument("--repeats", type=int, default=3)
    insert_phase = commands.add_parser("insert-phase")
    insert_phase.add_argument("build_dir")
    insert_phase.add_argument("repeats", type=int)
    insert_phase.add_argument("feed_files", nargs="+")
    feed_memory = commands.add_parser("feed-memory")
    feed_memory.add_argument("build_dir")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)

    if args.command == "insert-phase":
        print(json.dumps(measure_insert_phase(build_dir, args.feed_files, args.repeats)))
    elif args.command == "feed-memory":
        print(json.dumps(measure_feed_memory(build_dir)))
    else:
        with tempfile.TemporaryDirectory(prefix="dbupdate-bench-feeds.") as feeds:
            feed_files = [write_feed(feeds, count) for count in INSERT_SIZES]
            print("inserting %s domains, %d turns of three ways each..."
                  % (" and ".join(map(str, INSERT_SIZES)), args.repeats), file=sys.stderr)
            inserts = under_feeds(build_dir, feed_files, "insert-phase", build_dir, str(args.repeats),
                                  *feed_files)
            print("fetching %d domains..." % MEMORY_SIZE, file=sys.stderr)
            big_feed = write_feed(feeds, MEMORY_SIZE)
            memory = under_feeds(build_dir, [big_feed], "feed-memory", build_dir)
            print("decoding gzip bombs...", file=sys.stderr)
            bombs = measure_bombs(build_dir)
            print("timing the decoder...", file=sys.stderr)
            decode = measure_decode(build_dir, big_feed)
            report(inserts, memory, os.path.getsize(big_feed), bombs, decode, args.repeats)


if __name__ == "__main__":
    main()
