#!/bin/bash
# Checks the example table and the grant its header recommends against a real
# server: runs tests/db/with-mariadb.sh's server, replaces the test table with
# the example one, gives the application account only the recommended grant,
# and sends, as that account, each kind of statement that dbupdate sends.
#
# usage: tests/db/with-mariadb.sh packaging/schema_test.sh packaging/schema.sql
set -euo pipefail

schema=$1
as_root() { mariadb --no-defaults --socket="$TEST_DB_SOCKET" -uroot --batch --skip-column-names "$TEST_DB_NAME" "$@"; }
as_account() {
  MYSQL_PWD=$TEST_DB_PASS mariadb --no-defaults --protocol=TCP -h "$TEST_DB_HOST" -P "$TEST_DB_PORT" \
    -u "$TEST_DB_USER" --batch --skip-column-names "$TEST_DB_NAME" "$@"
}
fail() {
  echo "schema_test: $*" >&2
  exit 1
}

grant=$(grep -o 'GRANT .*;' "$schema")
[ -n "$grant" ] || fail "no GRANT statement in the header of $schema"
as_root <<SQL
DROP TABLE phish;
SOURCE $schema;
REVOKE ALL PRIVILEGES, GRANT OPTION FROM '$TEST_DB_USER'@'%';
$grant
SQL

# Two rounds, as two runs would send them: the second must start again at Id 1.
evidence="https://reports.example/gui/url/$(printf '%064d' 0)?nocache=1"
for round in 1 2; do
  as_account <<SQL || fail "round $round: the account's statements were refused"
DELETE FROM phish;
ALTER TABLE phish AUTO_INCREMENT = 0;
INSERT INTO phish (Domain, Reporter, Evidence) VALUES ('seed.example', 'Seeder', '$evidence');
PREPARE insert_domain FROM 'INSERT INTO phish (Domain) VALUES (?)';
SET @domain = 'twice.example';
EXECUTE insert_domain USING @domain;
EXECUTE insert_domain USING @domain;
SET @domain = '';
EXECUTE insert_domain USING @domain;
SET @domain = REPEAT('long-label.', 40);
EXECUTE insert_domain USING @domain;
DEALLOCATE PREPARE insert_domain;
SQL
done

expected="1	seed.example	Seeder	$evidence
2	twice.example	NULL	NULL
3	twice.example	NULL	NULL
4		NULL	NULL
5	$(printf 'long-label.%.0s' $(seq 40))	NULL	NULL"
actual=$(as_root -e 'SELECT Id, Domain, Reporter, Evidence FROM phish ORDER BY Id')
if [ "$actual" != "$expected" ]; then
  fail "table after two rounds:
$actual
expected:
$expected"
fi
echo "schema_test: the example table and grant take every statement dbupdate sends"
