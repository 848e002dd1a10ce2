"""End-to-end runs of the built binary against a hostile feed transfer: a
redirect that would leave https, and proxy URLs whose credentials must never
show; and the feed through a proxy that speaks TLS. Runs against a throwaway
MariaDB of its own."""

import re
import urllib.parse

from harness import EndToEndTest, feed_host, report

PROXY_PASSWORD = "pr0xy-s3cret"


class FeedTransferTest(EndToEndTest):
    def test_redirect_to_plain_http_is_not_followed(self):
        # The plain feed would answer with a domain, and the proxy would carry
        # the request there, were the redirect followed.
        target = "http://%s/v2/all?status=200&body=%s" % (
            feed_host(), urllib.parse.quote('["downgraded.example"]'))
        feed = self.start_feed('["never.example"]', status=302, location=target)
        run = self.run_dbupdate(feed, extra_env={"HTTP_PROXY": feed.env["TEST_FEED_PROXY"],
                                                 "http_proxy": feed.env["TEST_FEED_PROXY"]})
        self.assert_fatal(run, report(0, 0, 1, 1), re.compile(r'^Get "%s": .*"http"' % re.escape(target)))
        self.assertEqual(len(self.db.rows()), 2)

    def test_proxy_credentials_never_show(self):
        feed = self.start_feed('["never.example"]')
        port = feed.env["TEST_FEED_PROXY"].rsplit(":", 1)[1]
        malformed = "the proxy URL cannot be parsed: "
        cases = [
            # (HTTPS_PROXY, what the cause starts with: our own text, or libcurl's)
            ("htp://bob:%s@127.0.0.1:%s" % (PROXY_PASSWORD, port), ""),
            ("http://bob:%s x@127.0.0.1:%s" % (PROXY_PASSWORD, port), malformed),
            ("http://bob:%s@[::1" % PROXY_PASSWORD, malformed),
            ("http://bob:%s@127.0.0.1:1" % PROXY_PASSWORD, ""),
        ]
        for proxy, cause_start in cases:
            with self.subTest(proxy=proxy):
                self.db.reset()
                run = self.run_dbupdate(feed, extra_env={"HTTPS_PROXY": proxy})
                self.assert_fatal(run, report(0, 0, 1, 1), re.compile(
                    r'^Get "https://[^"]+/v2/all": %s.+' % re.escape(cause_start)))
                self.assertNotIn(PROXY_PASSWORD, run.stdout + run.stderr)
                self.assertEqual(len(self.db.rows()), 2)

    def test_feed_through_a_proxy_that_speaks_tls(self):
        # The proxy's certificate comes from the test CA, which only
        # SSL_CERT_FILE names.
        feed = self.start_feed('["through-tls-proxy.example"]')
        run = self.run_dbupdate(feed, extra_env={"HTTPS_PROXY": feed.env["TEST_FEED_TLS_PROXY"]})
        self.assert_success(run, report(0, 0, 1, 1, status=200, total=1))
        self.assertEqual(self.db.domains()[2:], ["through-tls-proxy.example"])
