# Sourced by the test servers' wrappers: the database that the tests use.

# create_phish_database SOCKET: makes the database phishdb with the phish
# table, and the account dbupdate that may use it, with a random password
# holding the characters that connection strings treat specially. Sets
# password to it.
create_phish_database() {
  password="T3st-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')@p:w/(x)"
  mariadb --no-defaults --socket="$1" -uroot <<SQL
CREATE DATABASE phishdb CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER 'dbupdate'@'%' IDENTIFIED BY '$password';
GRANT SELECT, INSERT, DELETE, ALTER ON phishdb.* TO 'dbupdate'@'%';
USE phishdb;
SOURCE $here/schema.sql;
SQL
}
