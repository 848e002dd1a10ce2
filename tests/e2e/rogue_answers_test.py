"""End-to-end runs of the built binary against a MySQL server that answers the
store's statements as no server should: an affected-row count that is the
client library's value for "no count" or too large to add up, rows where a
count belongs, and a prepared insert with other than its one parameter. Each
ends the run with the store's text and status 1, and no count that the server
did not send is reported. The server greets as MySQL 8.0, to which the client
sends a prepare and then its execute, and as MariaDB, to which it sends both
at once."""

import unittest

from harness import EndToEndTest, report
from rogue_mysql_server import RESULT_SET_ANSWER, RogueMysqlServer, affected_rows_answer

COM_STMT_EXECUTE = 0x17
DELETE = "DELETE FROM phish;"
INSERT_DOMAIN = "INSERT INTO phish (Domain) VALUES (?)"
NO_COUNT = ("The MySQL client reports no affected-row count for the statement "
            "(18446744073709551615, its value for an error)")
ROWS = "The server answered the statement with rows instead of a count of affected rows"
PARAMETERS = "The server prepared the statement with other than its one parameter"
TOTAL_OUT_OF_RANGE = "The total number of rows affected does not fit in a signed 64-bit count"
# The rogue server counts one row for every other statement.
BEFORE_DOMAINS = report(1, 1, 1, 1, status=200)


class RogueAnswerTest(EndToEndTest):
    def run_against(self, server, feed_body='["one.example", "two.example"]'):
        self.addCleanup(server.stop)
        feed = self.start_feed(feed_body)
        settings = dict(self.db.settings(), DB_HOST="127.0.0.1", DB_PORT=str(server.port))
        return self.run_dbupdate(feed, settings=settings)

    def test_answer_that_is_no_count_ends_the_run(self):
        cases = [
            # (the statement, what the server answers it with, the report before the end, the text)
            (DELETE, affected_rows_answer(2**64 - 1), "", NO_COUNT),
            (INSERT_DOMAIN, affected_rows_answer(2**64 - 1), BEFORE_DOMAINS, NO_COUNT),
            (INSERT_DOMAIN, affected_rows_answer(2**63), BEFORE_DOMAINS,
             "The server reports 9223372036854775808 affected rows, more than 9223372036854775807"),
            (DELETE, RESULT_SET_ANSWER, "", ROWS),
            (INSERT_DOMAIN, RESULT_SET_ANSWER, BEFORE_DOMAINS, ROWS),
        ]
        for mariadb in (False, True):
            for statement, answer, expected_stdout, message in cases:
                with self.subTest(mariadb=mariadb, statement=statement, answer=answer):
                    run = self.run_against(
                        RogueMysqlServer(statement, answer=answer, mariadb=mariadb))
                    self.assert_fatal(run, expected_stdout, message)

    def test_insert_prepared_with_other_than_one_parameter_is_refused(self):
        for mariadb in (False, True):
            for parameters in (0, 2):
                with self.subTest(mariadb=mariadb, parameters=parameters):
                    server = RogueMysqlServer(INSERT_DOMAIN, parameters=parameters,
                                              mariadb=mariadb)
                    run = self.run_against(server)
                    self.assert_fatal(run, BEFORE_DOMAINS, PARAMETERS)
                    if parameters == 2:
                        # To MySQL the execute would have followed the answer
                        # to the prepare; to MariaDB it went out with the prepare.
                        self.assertEqual(server.commands.count(COM_STMT_EXECUTE), int(mariadb))

    def test_largest_count_is_reported_as_the_server_sent_it(self):
        largest = affected_rows_answer(2**63 - 1)
        run = self.run_against(RogueMysqlServer(DELETE, answer=largest))
        self.assert_success(run, report(2**63 - 1, 1, 1, 1, status=200, total=2))
        run = self.run_against(RogueMysqlServer(INSERT_DOMAIN, answer=largest), '["one.example"]')
        self.assert_success(run, report(1, 1, 1, 1, status=200, total=2**63 - 1))

    def test_total_past_the_largest_count_ends_the_run(self):
        largest = affected_rows_answer(2**63 - 1)
        run = self.run_against(RogueMysqlServer(INSERT_DOMAIN, answer=largest))
        self.assert_fatal(run, BEFORE_DOMAINS, TOTAL_OUT_OF_RANGE)


if __name__ == "__main__":
    unittest.main()
