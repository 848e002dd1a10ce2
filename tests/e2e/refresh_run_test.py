"""End-to-end runs of the built binary against a real MariaDB and a TLS feed
behind a CONNECT proxy, checking the report, the fatal line, the exit status and
what the table holds afterwards."""

import json
import os
import re
import unittest

from harness import EndToEndTest, report

EVIDENCE_LINK = re.compile(r"^https://www\.virustotal\.com/gui/url/[0-9a-f]{64}\?nocache=1$")
HOSTILE_DOMAINS = ["it's-a-trap.example", "x'); DROP TABLE phish; --", "ümlaut.example",
                   "tab\tand\nnewline", "back\\slash", "", "dup.example", "dup.example"]


class SeedRowsMixin:
    seeds = None

    def seed_domains(self):
        """The two seed domains, learnt from a complete run."""
        if SeedRowsMixin.seeds is None:
            feed = self.start_feed("[]")
            self.assert_success(self.run_dbupdate(feed), report(0, 0, 1, 1, status=200, total=0))
            SeedRowsMixin.seeds = self.db.domains()
            self.db.reset()
        return SeedRowsMixin.seeds

    def assert_seed_rows(self, rows):
        for row_id, (got_id, _, reporter, evidence) in enumerate(rows, start=1):
            self.assertEqual(got_id, row_id)
            self.assertEqual(reporter, "Dremko")
            self.assertRegex(evidence, EVIDENCE_LINK)


class CompleteRunTest(SeedRowsMixin, EndToEndTest):
    def test_refreshes_table_with_seed_rows_then_every_domain_in_feed_order(self):
        self.db.run("INSERT INTO phish (Domain) VALUES ('old-1'), ('old-2'), ('old-3');")
        feed = self.start_feed(json.dumps(HOSTILE_DOMAINS))
        run = self.run_dbupdate(feed)
        self.assert_success(run, report(3, 0, 1, 1, status=200, total=len(HOSTILE_DOMAINS)))

        rows = self.db.rows()
        self.assertEqual([row[0] for row in rows], list(range(1, len(HOSTILE_DOMAINS) + 3)))
        self.assert_seed_rows(rows[:2])
        self.assertEqual(len({row[1] for row in rows[:2]}), 2, "two different seed domains")
        self.assertEqual([row[1].decode() for row in rows[2:]], HOSTILE_DOMAINS)
        self.assertEqual([(row[2], row[3]) for row in rows[2:]], [(None, None)] * len(HOSTILE_DOMAINS))
        self.assertEqual(self.db.run("SELECT COUNT(*) FROM phish WHERE Added IS NULL;"), [("0",)])

    def test_feed_answers_that_hold_no_domain(self):
        for body in ["[]", "null", " [ ] \n"]:
            with self.subTest(body=body):
                self.db.reset()
                run = self.run_dbupdate(self.start_feed(body))
                self.assert_success(run, report(0, 0, 1, 1, status=200, total=0))
                self.assertEqual(len(self.db.rows()), 2)

    def test_null_element_is_stored_as_empty_domain(self):
        run = self.run_dbupdate(self.start_feed('["a.example", null, "b.example"]'))
        self.assert_success(run, report(0, 0, 1, 1, status=200, total=3))
        self.assertEqual(self.db.domains()[2:], ["a.example", "", "b.example"])

    def test_error_status_with_an_array_is_processed_like_success(self):
        for status in [404, 500]:
            with self.subTest(status=status):
                self.db.reset()
                run = self.run_dbupdate(self.start_feed('["only.example"]', status=status))
                self.assert_success(run, report(0, 0, 1, 1, status=status, total=1))
                self.assertEqual(self.db.domains()[2:], ["only.example"])

    def test_gzip_and_http2_answers_give_the_same_rows(self):
        domains = ["gz-%d.example" % i for i in range(500)]
        for options in [{"gzip": True}, {"http2": True}]:
            with self.subTest(**options):
                self.db.reset()
                run = self.run_dbupdate(self.start_feed(json.dumps(domains), **options))
                self.assert_success(run, report(0, 0, 1, 1, status=200, total=len(domains)))
                self.assertEqual(self.db.domains()[2:], domains)

    def test_arguments_change_nothing(self):
        run = self.run_dbupdate(self.start_feed('["arg.example"]'), args=["--help", "-x", "extra"])
        self.assert_success(run, report(0, 0, 1, 1, status=200, total=1))
        self.assertEqual(self.db.domains()[2:], ["arg.example"])

    def test_second_run_starts_again_from_an_emptied_table(self):
        feed = self.start_feed('["again.example"]')
        self.assert_success(self.run_dbupdate(feed), report(0, 0, 1, 1, status=200, total=1))
        self.assert_success(self.run_dbupdate(feed), report(3, 0, 1, 1, status=200, total=1))
        self.assertEqual([row[0] for row in self.db.rows()], [1, 2, 3])


class FailedRunTest(SeedRowsMixin, EndToEndTest):
    """Each failure ends the run at once and leaves the table as the failed step left it."""

    def preload(self):
        self.db.run("INSERT INTO phish (Domain) VALUES ('kept-1'), ('kept-2');")

    def test_unreadable_connection_string_leaves_table_unchanged(self):
        self.preload()
        settings = dict(self.db.settings(), DATABASE="phish/db")
        run = self.run_dbupdate(self.start_feed("[]"), settings=settings)
        self.assert_fatal(run, "", "invalid DSN: did you forget to escape a param value?")
        self.assertEqual(self.db.domains(), ["kept-1", "kept-2"])

    def test_refused_login_leaves_table_unchanged(self):
        self.preload()
        settings = dict(self.db.settings(), DB_PASS="not the password")
        run = self.run_dbupdate(self.start_feed("[]"), settings=settings)
        self.assert_fatal(run, "", re.compile(r"^Error 1045 \(28000\): Access denied for user 'dbupdate'"))
        self.assertEqual(self.db.domains(), ["kept-1", "kept-2"])

    def test_server_that_is_down(self):
        settings = dict(self.db.settings(), DB_PORT="1")
        run = self.run_dbupdate(self.start_feed("[]"), settings=settings)
        self.assert_fatal(run, "", re.compile(r"127\.0\.0\.1.*refused", re.I))

    def test_refused_delete_leaves_table_unchanged(self):
        self.preload()
        self.db.revoke("DELETE")
        run = self.run_dbupdate(self.start_feed("[]"))
        self.assert_fatal(run, "", re.compile(r"^Error 1142 \(42000\): DELETE command denied"))
        self.assertEqual(self.db.domains(), ["kept-1", "kept-2"])

    def test_refused_counter_reset_leaves_table_empty(self):
        self.preload()
        self.db.revoke("ALTER")
        run = self.run_dbupdate(self.start_feed("[]"))
        self.assert_fatal(run, report(2), re.compile(r"^Error 1142 \(42000\): ALTER command denied"))
        self.assertEqual(self.db.rows(), [])

    def test_missing_table(self):
        self.db.run("DROP TABLE phish;")
        run = self.run_dbupdate(self.start_feed("[]"))
        self.assert_fatal(run, "", "Error 1146 (42S02): Table 'phishdb.phish' doesn't exist")

    def test_refused_first_seed_row_still_stores_the_second(self):
        first, second = self.seed_domains()
        self.db.refuse_domains({first: "first seed refused"})
        run = self.run_dbupdate(self.start_feed('["never.example"]'))
        self.assert_fatal(run, report(0, 0), "Error 1644 (45000): first seed refused")
        self.assertEqual(self.db.domains(), [second])

    def test_both_seed_rows_refused_reports_the_first_error(self):
        first, second = self.seed_domains()
        self.db.refuse_domains({first: "first seed refused", second: "second seed refused"})
        run = self.run_dbupdate(self.start_feed('["never.example"]'))
        self.assert_fatal(run, report(0, 0), "Error 1644 (45000): first seed refused")
        self.assertEqual(self.db.rows(), [])

    def test_body_that_is_not_json_ends_run_after_status_line(self):
        for status, body in [(200, "<html>maintenance</html>"), (502, ""), (200, '{"domains": []}'),
                             (200, '["a.example", 7]')]:
            with self.subTest(status=status, body=body):
                self.db.reset()
                run = self.run_dbupdate(self.start_feed(body, status=status))
                self.assertEqual(run.stdout, report(0, 0, 1, 1, status=status))
                self.assertEqual(run.status, 1)
                self.assertTrue(run.fatal_message(self))
                self.assert_seed_rows(self.db.rows())
                self.assertEqual(len(self.db.rows()), 2)

    def test_duplicate_under_unique_key_ends_run_and_keeps_rows_before_it(self):
        self.db.run("ALTER TABLE phish ADD UNIQUE KEY unique_domain (Domain(255));")
        run = self.run_dbupdate(self.start_feed('["a.example", "b.example", "a.example", "c.example"]'))
        self.assert_fatal(run, report(0, 0, 1, 1, status=200),
                          "Error 1062 (23000): Duplicate entry 'a.example' for key 'unique_domain'")
        self.assertEqual(self.db.domains()[2:], ["a.example", "b.example"])

    def test_domain_too_long_to_send_ends_run_and_keeps_rows_before_it(self):
        # 4,194,287 bytes is the first length whose statement (18 bytes more)
        # is over the client's 4 MiB; past 4 MiB the text is not kept at all.
        for length in (4_194_287, 4_194_304, 4_194_305, 5_000_000):
            with self.subTest(length=length):
                self.db.reset()
                body = '["a.example", "%s", "after.example"]' % ("x" * length)
                run = self.run_dbupdate(self.start_feed(body, gzip=True))
                self.assert_fatal(run, report(0, 0, 1, 1, status=200),
                                  "Can't send a packet of %d bytes: the client's limit is 4194304 bytes"
                                  % (length + 18))
                rows = self.db.rows()
                self.assert_seed_rows(rows[:2])
                self.assertEqual([domain for _, domain, _, _ in rows[2:]], [b"a.example"])

    def test_refused_domain_keeps_rows_before_it(self):
        self.db.refuse_domains({"bad.example": "domain refused"})
        run = self.run_dbupdate(self.start_feed('["ok.example", "bad.example", "after.example"]'))
        self.assert_fatal(run, report(0, 0, 1, 1, status=200), "Error 1644 (45000): domain refused")
        self.assertEqual(self.db.domains()[2:], ["ok.example"])

    def test_unreachable_proxy_ends_run_after_seed_rows(self):
        feed = self.start_feed("[]")
        run = self.run_dbupdate(feed, extra_env={"HTTPS_PROXY": "http://127.0.0.1:1"})
        self.assert_fatal(run, report(0, 0, 1, 1), re.compile(r'^Get "https://[^"]+/v2/all": .+'))
        self.assertEqual(len(self.db.rows()), 2)

    def test_untrusted_feed_certificate(self):
        feed = self.start_feed("[]")
        no_certificates = os.path.join(self.workdir, "no-certificates.pem")
        open(no_certificates, "w").close()
        run = self.run_dbupdate(feed, extra_env={"SSL_CERT_FILE": no_certificates})
        self.assert_fatal(run, report(0, 0, 1, 1), re.compile(r'^Get "https://[^"]+/v2/all": .*certificate', re.I))


class EnvironmentFileTest(EndToEndTest):
    def test_missing_env_file_stops_run_even_with_every_setting_present(self):
        self.db.run("INSERT INTO phish (Domain) VALUES ('kept');")
        run = self.run_dbupdate(self.start_feed("[]"), env_file=None)
        self.assert_fatal(run, "", "Error loading .env file")
        self.assertEqual(self.db.domains(), ["kept"])

    def test_malformed_env_file_stops_run(self):
        run = self.run_dbupdate(self.start_feed("[]"), env_file="DB_USER=dbupdate\nthis line has no separator\n")
        self.assert_fatal(run, "", "Error loading .env file")

    def test_settings_written_in_env_file_drive_a_run(self):
        s = self.db.settings()
        # The password goes in single quotes: it holds characters that mean
        # something unquoted. DATABASE refers to an earlier line.
        env_file = ("# written by the operator\r\n"
                    "export DB_USER=%s\r\n"
                    "DB_PASS='%s'\r\n"
                    "DB_HOST: %s   # loopback\r\n"
                    "DB_PORT=\"%s\"\r\n"
                    "NAME_OF_DB=%s\r\n"
                    "DATABASE=${NAME_OF_DB}\r\n") % (s["DB_USER"], s["DB_PASS"], s["DB_HOST"], s["DB_PORT"],
                                                     s["DATABASE"])
        run = self.run_dbupdate(self.start_feed('["from-env.example"]'), settings={}, env_file=env_file)
        self.assert_success(run, report(0, 0, 1, 1, status=200, total=1))
        self.assertEqual(self.db.domains()[2:], ["from-env.example"])

    def test_environment_wins_over_env_file(self):
        env_file = "DB_PASS=wrong\nDB_PORT=1\n"
        run = self.run_dbupdate(self.start_feed('["env-wins.example"]'), env_file=env_file)
        self.assert_success(run, report(0, 0, 1, 1, status=200, total=1))


if __name__ == "__main__":
    unittest.main()
