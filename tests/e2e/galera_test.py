"""End-to-end runs of the built binary against a three-node Galera cluster
(tests/db/with-galera.sh): a run on one node read back on another, a node
outside the primary component, two runs at once on two nodes, and a node
killed while the domains go in.

The cases share one cluster, so they run in the order of their names: the
isolated node joins again at the end of its case, and the killed node stays
down, last."""

import json
import os
import re
import signal
import subprocess
import sys
import time
import unittest

from faults_test import SERVER_GONE, process_is_gone, wait_until
from harness import Database, EndToEndTest, Run, base_environment, binary_command, report
from refresh_run_test import EVIDENCE_LINK

FEED = ["galera-%03d.example" % i for i in range(60)]
BIG_FEED = ["%05d.cluster-%s.example" % (i, "y" * (i % 17)) for i in range(20_000)]
# The server's text when a node is not part of the primary component.
NOT_PRIMARY = re.compile(r"^Error 1047 \(08S01\): WSREP has not yet prepared node")
# The server's error for a transaction that the cluster aborted.
DEADLOCK = re.compile(r"^Error 1213 \(40001\): ")
# Two runs at once conflict only while an insert of one is in flight when the
# other's counter reset arrives, and on a loaded machine the cluster may abort
# the second run's delete instead; each attempt gives the conflict looked for
# a fresh chance.
CONFLICT_ATTEMPTS = 5


class Node(Database):
    """One node of the cluster, reached as root on its Unix socket. Every read
    waits until the node has applied what the cluster had committed before it."""

    def __init__(self, number):
        super().__init__()
        self.number = number
        self.socket = os.environ["TEST_GALERA_NODE%d_SOCKET" % number]
        self.port = os.environ["TEST_GALERA_NODE%d_PORT" % number]
        self.pid = int(os.environ["TEST_GALERA_NODE%d_PID" % number])

    def run(self, sql):
        return super().run("SET SESSION wsrep_sync_wait = 1; " + sql)

    def status(self, name):
        (value,), = super().run("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                                "WHERE VARIABLE_NAME = '%s';" % name.upper())
        return value

    def spacing(self):
        """The node's auto_increment_increment and auto_increment_offset, which
        the cluster sets from its size and the node's place in it."""
        (step, offset), = super().run(
            "SELECT @@GLOBAL.auto_increment_increment, @@GLOBAL.auto_increment_offset;")
        return int(step), int(offset)


class GaleraClusterTest(EndToEndTest):
    def setUp(self):
        super().setUp()
        self.nodes = {n: Node(n) for n in (1, 2, 3)}

    def settings_for(self, node):
        return dict(self.db.settings(), DB_PORT=node.port)

    def assert_seed_rows(self, rows):
        self.assertEqual(len(rows), 2)
        for _, domain, reporter, evidence in rows:
            self.assertNotEqual(domain, b"")
            self.assertEqual(reporter, "Dremko")
            self.assertRegex(evidence, EVIDENCE_LINK)

    def assert_spaced_ids(self, rows, spacing):
        """Ids rise by the cluster's auto_increment_increment from the node's
        offset, the values that the node had when the run used it."""
        step, offset = spacing
        self.assertEqual(step, 3, "one slot per node")
        ids = [row[0] for row in rows]
        self.assertEqual(ids, list(range(ids[0], ids[0] + step * len(ids), step)))
        self.assertEqual(ids[0] % step, offset % step)

    def test_1_run_on_one_node_is_read_back_on_another(self):
        feed = self.start_feed(json.dumps(FEED))
        spacing = self.nodes[1].spacing()
        run = self.run_dbupdate(feed, settings=self.settings_for(self.nodes[1]))
        self.assert_success(run, report(0, 0, 1, 1, status=200, total=len(FEED)))
        rows = self.nodes[3].rows()
        self.assert_seed_rows(rows[:2])
        self.assertEqual([row[1].decode() for row in rows[2:]], FEED)
        self.assertEqual(rows, self.nodes[2].rows())
        self.assert_spaced_ids(rows, spacing)

    def test_2_node_outside_the_primary_component_refuses_the_statements(self):
        isolated = self.nodes[3]
        isolated_root = super(Node, isolated)
        self.db.run("INSERT INTO phish (Domain) VALUES ('kept.example');")
        before = self.nodes[1].rows()
        self.assertEqual(isolated.rows(), before)
        # The node cuts itself off from the others and is alone in a component
        # that has no majority.
        isolated_root.run("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=1';")

        def rejoin():
            isolated_root.run("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=0';")
            wait_until(lambda: isolated.status("wsrep_local_state_comment") == "Synced",
                       "the isolated node back in the cluster")
        self.addCleanup(rejoin)
        wait_until(lambda: isolated.status("wsrep_cluster_status") == "non-Primary",
                   "the isolated node outside the primary component")

        run = self.run_dbupdate(self.start_feed(json.dumps(FEED)),
                                settings=self.settings_for(isolated))
        self.assertEqual(run.stdout, "")
        self.assertEqual(run.status, 1)
        self.assertRegex(run.fatal_message(self), NOT_PRIMARY)
        # Back in the cluster, the node and the others hold the row as it was.
        rejoin()
        self.assertEqual(isolated.rows(), before)
        self.assertEqual(self.nodes[1].rows(), before)

    def start_run(self, feed, node):
        """Starts the binary against the node, with an empty .env; returns the process."""
        open(os.path.join(self.workdir, ".env"), "w").close()
        env = base_environment()
        env.update(self.settings_for(node))
        env.update(feed.client_env())
        process = subprocess.Popen(binary_command(), cwd=self.workdir, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        return process

    def finish(self, process, started):
        stdout, stderr = process.communicate(timeout=120)
        for stream in (stdout, stderr):
            self.assertNotIn(self.db.password.encode(), stream)
        return Run(subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr),
                   started)

    def test_3_two_runs_at_once_on_two_nodes_conflict(self):
        first_node, second_node = self.nodes[1], self.nodes[2]
        long_feed = self.start_feed(json.dumps(BIG_FEED[:5000]))
        short_feed = self.start_feed(json.dumps(FEED))
        outcomes = []
        for attempt in range(CONFLICT_ATTEMPTS):
            self.db.reset()
            started = time.time()
            first = self.start_run(long_feed, first_node)
            wait_until(lambda: int(first_node.run("SELECT COUNT(*) FROM phish;")[0][0]) >= 2 + 200,
                       "200 domains of the first run", first)
            # The second run empties the table and resets its counter while
            # the first one inserts on the other node.
            second = self.start_run(short_feed, second_node)
            runs = [self.finish(first, started), self.finish(second, started)]
            # Whichever run the cluster aborts ends with the server's text.
            for run in runs:
                if run.status == 0:
                    self.assertEqual(run.stderr, "")
                else:
                    self.assertEqual(run.status, 1)
                    self.assertRegex(run.fatal_message(self), DEADLOCK)
            outcomes.append("first %d, second %d" % (runs[0].status, runs[1].status))
            if [run.status for run in runs] == [1, 0]:
                print("conflict in attempt %d" % (attempt + 1), file=sys.stderr)
                break
        else:
            self.fail("the first run never alone ended with error 1213 in %d attempts (exit "
                      "statuses: %s)" % (CONFLICT_ATTEMPTS, "; ".join(outcomes)))
        # The second run's rows are all there, in order; any other row is one
        # that the first run inserted after the second one's delete.
        domains = [row[1].decode() for row in self.nodes[3].rows()]
        first_run_domains = set(BIG_FEED)
        self.assertEqual([d for d in domains if d not in first_run_domains][2:], FEED)
        self.assertEqual(domains[-len(FEED):], FEED)

    def test_4_node_killed_during_the_inserts(self):
        victim = self.nodes[2]
        survivors = [self.nodes[1], self.nodes[3]]
        feed = self.start_feed(json.dumps(BIG_FEED))
        spacing = victim.spacing()

        def kill_node_midway(process):
            def stored():
                return int(survivors[0].run("SELECT COUNT(*) FROM phish;")[0][0])
            wait_until(lambda: stored() >= 2 + 500, "500 domains on another node", process)
            os.kill(victim.pid, signal.SIGKILL)
            wait_until(lambda: process_is_gone(victim.pid), "end of the killed node")

        run = self.run_dbupdate(feed, settings=self.settings_for(victim), during=kill_node_midway)
        self.assert_fatal(run, report(0, 0, 1, 1, status=200), SERVER_GONE)

        # The two others keep the primary component and the same rows: the seed
        # rows, then a prefix of the feed in its order.
        wait_until(lambda: survivors[0].status("wsrep_cluster_size") == "2", "a cluster of two")
        rows = survivors[0].rows()
        self.assertEqual(rows, survivors[1].rows())
        domains = [row[1].decode() for row in rows]
        self.assert_seed_rows(rows[:2])
        self.assertGreaterEqual(len(domains) - 2, 500)
        self.assertLess(len(domains) - 2, len(BIG_FEED))
        self.assertEqual(domains[2:], BIG_FEED[:len(domains) - 2])
        self.assert_spaced_ids(rows, spacing)


if __name__ == "__main__":
    unittest.main()
