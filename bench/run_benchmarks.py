#!/usr/bin/python3
"""Measures what the tool costs next to what the database costs, and prints it.

bench/run.sh runs "all" under tests/db/with-mariadb.sh. For each measurement
that needs the feed, "all" starts tests/feed/with-feed-server.sh with the feed
of that size and runs this script again inside it, which hands its figures
back as one line of JSON:

  run_benchmarks.py all BUILD_DIR [--repeats N]
  run_benchmarks.py insert-phase BUILD_DIR FEED_FILE REPEATS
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

# Targets the figures are held against.
MOST_INSERT_RATIO = 1.15
MOST_CPU_SHARE = 0.15
MOST_MEMORY_RATIO = 2.5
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


def feed_client_env():
    """What a client needs to reach the local feed as the tool does in production."""
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HTTPS_PROXY": os.environ["TEST_FEED_PROXY"],
            "SSL_CERT_FILE": os.environ["TEST_FEED_CA_FILE"]}


def under_feed(build_dir, feed_file, *command):
    """Runs this script's command inside with-feed-server.sh serving feed_file;
    returns the JSON it printed last."""
    host = urllib.parse.urlsplit(built_feed_url(build_dir)).hostname
    result = subprocess.run(
        [WITH_FEED_SERVER, "--host", host, "--body-file", feed_file, "--",
         sys.executable, os.path.abspath(__file__), *command],
        stdout=subprocess.PIPE, check=True, text=True)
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


def run_feed_memory(build_dir, url):
    result = subprocess.run([program(build_dir, "feed_memory"), url], env=feed_client_env(),
                            stdout=subprocess.PIPE, check=True, text=True)
    return key_values(result.stdout)


def main_thread_cpu_seconds(pid):
    """CPU time (user and system) of the process's main thread so far, in ns
    resolution; the tool runs its inserts and its body reading on that thread."""
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0]) / 1e9


def run_dbupdate(build_dir, workdir, count):
    """One run of the tool. The insert phase is taken from the report lines as
    they arrive: from the status line (printed before the body is read) to the
    total line, so the body's transfer and decode count against the tool."""
    env = feed_client_env()
    env.update({"DB_USER": os.environ["TEST_DB_USER"], "DB_PASS": os.environ["TEST_DB_PASS"],
                "DB_HOST": os.environ["TEST_DB_HOST"], "DB_PORT": os.environ["TEST_DB_PORT"],
                "DATABASE": os.environ["TEST_DB_NAME"]})
    with tempfile.TemporaryFile() as errors:
        process = subprocess.Popen([program(build_dir, "dbupdate")], cwd=workdir, env=env,
                                   stdout=subprocess.PIPE, stderr=errors)
        marks = {}
        lines = []
        for line in process.stdout:
            now = time.perf_counter()
            if line.startswith(b"Status code:"):
                marks["status"] = (now, main_thread_cpu_seconds(process.pid))
            elif line.startswith(b"Total number of rows affected:"):
                # Not yet reaped, so its counters are still there.
                marks["total"] = (now, main_thread_cpu_seconds(process.pid))
            lines.append(line.decode())
        _, wait_status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(wait_status)
        errors.seek(0)
        if process.returncode != 0 or lines[-1] != "Total number of rows affected: %d\n" % count:
            raise SystemExit("dbupdate failed (%d): %s%s" % (process.returncode, "".join(lines),
                                                             errors.read().decode()))
    (status_at, status_cpu), (total_at, total_cpu) = marks["status"], marks["total"]
    return {"seconds": total_at - status_at, "cpu_seconds": total_cpu - status_cpu,
            "run_cpu_seconds": usage.ru_utime + usage.ru_stime}


def run_baseline(build_dir, feed_file):
    result = subprocess.run([program(build_dir, "insert_baseline"), feed_file],
                            stdout=subprocess.PIPE, check=True, text=True)
    return key_values(result.stdout)


# --- measurements ----------------------------------------------------------------

def expect_rows(db, count):
    rows = db.row_count()
    if rows != count:
        raise SystemExit("phish holds %d rows after a run, not %d" % (rows, count))


def measure_insert_phase(build_dir, feed_file, repeats):
    """The tool's insert phase and the baseline loop, alternately on the same
    server and an emptied table, repeats times each."""
    db = Database()
    with open(feed_file) as f:
        count = len(json.load(f))
    fetch = [run_feed_memory(build_dir, os.environ["TEST_FEED_URL"])["seconds"] for _ in range(repeats)]
    tool, baseline = [], []

    def tool_run():
        db.empty_table()
        tool.append(run_dbupdate(build_dir, workdir, count))
        expect_rows(db, count + 2)  # the seed rows and every domain

    def baseline_run():
        db.empty_table()
        baseline.append(run_baseline(build_dir, feed_file)["seconds"])
        expect_rows(db, count)

    with tempfile.TemporaryDirectory(prefix="dbupdate-bench.") as workdir:
        open(os.path.join(workdir, ".env"), "w").close()
        for repeat in range(repeats):
            # Alternating the order spreads any drift of the disk over both.
            for run in ((baseline_run, tool_run) if repeat % 2 == 0 else (tool_run, baseline_run)):
                run()
    return {"count": count, "fetch_seconds": fetch, "tool": tool, "baseline": baseline}


def measure_feed_memory(build_dir):
    url = os.environ["TEST_FEED_URL"]
    return {"plain": run_feed_memory(build_dir, url),
            "gzip": run_feed_memory(build_dir, url + "?gzip=1")}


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


def report(inserts, memory, memory_body_bytes, decode, repeats):
    print("dbupdate benchmarks: medians of %d alternating runs; %s; the feed over TLS "
          "through a local CONNECT proxy" % (repeats, Database().query("SELECT VERSION();")))
    print()
    print("1. Insert phase (\"Status code:\" line to \"Total\" line of a real run, which includes")
    print("   reading and decoding the body) against autocommitted text INSERTs of the same domains")
    print("%10s %15s %15s %8s %15s %15s" % ("domains", "dbupdate us/row", "baseline us/row", "ratio",
                                            "fetch+decode s", "ratio w/o it"))
    ratios, per_row = {}, {}
    for count, m in inserts.items():
        tool = median([r["seconds"] for r in m["tool"]])
        baseline = median(m["baseline"])
        fetch = median(m["fetch_seconds"])
        # Paired runs: each ratio compares two runs made one after the other.
        ratios[count] = median([t["seconds"] / b for t, b in zip(m["tool"], m["baseline"])])
        without_fetch = median([(t["seconds"] - fetch) / b for t, b in zip(m["tool"], m["baseline"])])
        per_row[count] = (tool / count, baseline / count)
        print("%10d %15.1f %15.1f %8.3f %15.3f %15.3f" % (count, tool / count * 1e6, baseline / count * 1e6,
                                                          ratios[count], fetch, without_fetch))
    print()
    print("2. The tool's own CPU (user+system)")
    print("%10s %22s %20s %22s" % ("domains", "during inserts us/row", "share of wall time",
                                   "whole run us/domain"))
    shares = {}
    for count, m in inserts.items():
        cpu = median([r["cpu_seconds"] for r in m["tool"]])
        shares[count] = median([r["cpu_seconds"] / r["seconds"] for r in m["tool"]])
        whole = median([r["run_cpu_seconds"] for r in m["tool"]])
        print("%10d %22.1f %19.1f%% %22.1f" % (count, cpu / count * 1e6, shares[count] * 100,
                                               whole / count * 1e6))
    print()
    print("3. Peak resident memory: requestFeed + readDomainList of %d domains, held" % MEMORY_SIZE)
    print("   decoded body %.1f MB" % (memory_body_bytes / 1e6))
    print("%10s %14s %12s %14s %20s %12s" % ("answer", "peak RSS MB", "peak/body", "RSS at start MB",
                                             "(peak-start)/body", "fetch s"))
    memory_ratios = {}
    for encoding, m in memory.items():
        peak = m["peak_kib"] * 1024
        start = m["start_kib"] * 1024
        memory_ratios[encoding] = peak / memory_body_bytes
        print("%10s %14.1f %12.2f %14.1f %20.2f %12.3f" % (encoding, peak / 1e6, memory_ratios[encoding],
                                                           start / 1e6, (peak - start) / memory_body_bytes,
                                                           m["seconds"]))
    print()
    print("4. Decode speed (Google Benchmark, decodeDomainList over the %d-domain body in memory)"
          % MEMORY_SIZE)
    print("   %.1f MB/s, %.2f million domains/s" % (decode["bytes_per_second"] / 1e6,
                                                     decode["domains_per_second"] / 1e6))
    print()
    small, large = INSERT_SIZES
    growth = per_row[large][0] / per_row[small][0]
    baseline_growth = per_row[large][1] / per_row[small][1]
    print("5. Growth: per-row time at %d over per-row time at %d" % (large, small))
    print("   dbupdate %.3f, baseline %.3f" % (growth, baseline_growth))
    print()
    print("Targets")
    print("   insert-phase ratio <= %.2f: %s  %s" % (MOST_INSERT_RATIO, ", ".join(
        "%.3f at %d" % (r, c) for c, r in ratios.items()), verdict(max(ratios.values()) <= MOST_INSERT_RATIO)))
    print("   own CPU <= %d%% of wall time during inserts: %s  %s" % (MOST_CPU_SHARE * 100, ", ".join(
        "%.1f%% at %d" % (s * 100, c) for c, s in shares.items()), verdict(max(shares.values()) <= MOST_CPU_SHARE)))
    print("   peak memory <= %.1f x body at %d: %s  %s" % (MOST_MEMORY_RATIO, MEMORY_SIZE, ", ".join(
        "%.2f %s" % (r, e) for e, r in memory_ratios.items()),
        verdict(max(memory_ratios.values()) <= MOST_MEMORY_RATIO)))
    print("   growth <= %.1f: %.3f  %s" % (MOST_GROWTH, growth, verdict(growth <= MOST_GROWTH)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    everything = commands.add_parser("all")
    everything.add_argument("build_dir")
    everything.add_argument("--repeats", type=int, default=3)
    insert_phase = commands.add_parser("insert-phase")
    insert_phase.add_argument("build_dir")
    insert_phase.add_argument("feed_file")
    insert_phase.add_argument("repeats", type=int)
    feed_memory = commands.add_parser("feed-memory")
    feed_memory.add_argument("build_dir")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)

    if args.command == "insert-phase":
        print(json.dumps(measure_insert_phase(build_dir, args.feed_file, args.repeats)))
    elif args.command == "feed-memory":
        print(json.dumps(measure_feed_memory(build_dir)))
    else:
        with tempfile.TemporaryDirectory(prefix="dbupdate-bench-feeds.") as feeds:
            inserts = {}
            for count in INSERT_SIZES:
                print("inserting %d domains, %d times each way..." % (count, args.repeats), file=sys.stderr)
                feed_file = write_feed(feeds, count)
                inserts[count] = under_feed(build_dir, feed_file, "insert-phase", build_dir, feed_file,
                                            str(args.repeats))
            print("fetching %d domains..." % MEMORY_SIZE, file=sys.stderr)
            big_feed = write_feed(feeds, MEMORY_SIZE)
            memory = under_feed(build_dir, big_feed, "feed-memory", build_dir)
            print("timing the decoder...", file=sys.stderr)
            decode = measure_decode(build_dir, big_feed)
            report(inserts, memory, os.path.getsize(big_feed), decode, args.repeats)


if __name__ == "__main__":
    main()
