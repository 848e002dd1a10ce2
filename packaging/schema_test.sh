#!/bin/bash
# Checks the database set-up that the README and the example table's header
# give, against a real server: the two must give the same statements; the
# test drops the database and the account that tests/db/with-mariadb.sh made,
# runs exactly those statements as root (the example table read from the
# source, the account given the test's password), and sends, as the account,
# each kind of statement that dbupdate sends.
#
# usage: tests/db/with-mariadb.sh packaging/schema_test.sh packaging/schema.sql README.md
set -euo pipefail

schema=$1
readme=$2
as_server_root() { mariadb --no-defaults --socket="$TEST_DB_SOCKET" -uroot --batch --skip-column-names "$@"; }
as_root() { as_server_root "$TEST_DB_NAME" "$@"; }
as_account() {
  MYSQL_PWD=$TEST_DB_PASS mariadb --no-defaults --protocol=TCP -h "$TEST_DB_HOST" -P "$TEST_DB_PORT" \
    -u "$TEST_DB_USER" --batch --skip-column-names "$TEST_DB_NAME" "$@"
}
fail() {
  echo "schema_test: $*" >&2
  exit 1
}

# The README's block follows a line that names this test.
documented=$(awk '/packaging\/schema_test.sh runs these statements/ { found = 1; next }
  found && /^```/ { if (inside) exit; inside = 1; next }
  inside { print }' "$readme")
in_header=$(sed -n 's/^--   //p' "$schema")
[ -n "$documented" ] || fail "no database set-up block in $readme"
if [ "$documented" != "$in_header" ]; then
  fail "the set-up in $readme and in the header of $schema differ:
$documented
---
$in_header"
fi
packaged=/usr/share/doc/dbupdate/examples/schema.sql
placeholder=replace-with-the-password
grep -qF "SOURCE $packaged;" <<<"$documented" || fail "the set-up does not load $packaged"
grep -qF "'$placeholder'" <<<"$documented" || fail "the set-up has no '$placeholder'"
setup=${documented//"$packaged"/"$schema"}
setup=${setup//"$placeholder"/"$TEST_DB_PASS"}

as_server_root <<SQL
DROP DATABASE $TEST_DB_NAME;
DROP USER '$TEST_DB_USER'@'%';
SQL
as_server_root <<<"$setup" || fail "the documented set-up failed as root"
# Nothing beyond what dbupdate sends: the account cannot even read the table.
if as_account -e 'SELECT COUNT(*) FROM phish' >/dev/null 2>&1; then
  fail "the documented grant lets the account read phish"
fi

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
echo "schema_test: the documented set-up gives a table and an account that take every statement dbupdate sends"
