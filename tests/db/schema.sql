-- The phish table as the tests and the demo create it: the columns the tool
-- writes, an AUTO_INCREMENT key, and a column left to its default.
CREATE TABLE phish (
  Id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  Domain TEXT NOT NULL,
  Reporter VARCHAR(255) NULL DEFAULT NULL,
  Evidence TEXT NULL DEFAULT NULL,
  Added TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
