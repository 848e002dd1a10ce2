-- An example table for dbupdate. dbupdate writes Domain, Reporter and
-- Evidence; a domain row gives Domain alone, so the other two must be nullable
-- or have a default. Every run sets the AUTO_INCREMENT counter of Id back.
-- Domain is TEXT because feed entries are stored unchecked, whatever their
-- length. Its index serves lookups by domain; it is not UNIQUE on purpose: the
-- feed may list a domain twice, and a unique key would end the run at the
-- second occurrence.
--
-- The account that dbupdate logs in with needs no more than INSERT, DELETE
-- and ALTER on the table. The whole set-up, as the server's root in its
-- client ("sudo mariadb"), with a password of your own:
--   CREATE DATABASE phishdb CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
--   USE phishdb;
--   SOURCE /usr/share/doc/dbupdate/examples/schema.sql;
--   CREATE USER 'dbupdate'@'%' IDENTIFIED BY 'replace-with-the-password';
--   GRANT INSERT, DELETE, ALTER ON phishdb.phish TO 'dbupdate'@'%';
CREATE TABLE phish (
  Id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  Domain TEXT NOT NULL,
  Reporter VARCHAR(255) NULL DEFAULT NULL,
  Evidence TEXT NULL DEFAULT NULL,
  Added TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY Domain (Domain(255))
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
