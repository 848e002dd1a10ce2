"""The one table the test server holds, and the few statements it understands on it.

Results and errors are those of a MySQL 8.0 server with the table from
tests/db/schema.sql: Domain is NOT NULL, Reporter and Evidence are nullable.
"""

import re
import threading

COLUMNS = ("Domain", "Reporter", "Evidence")
NOT_NULL_COLUMNS = ("Domain",)


class SqlError(Exception):
    def __init__(self, code, sql_state, message):
        super().__init__(message)
        self.code = code
        self.sql_state = sql_state
        self.message = message


class Result:
    def __init__(self, affected_rows=0, last_insert_id=0, info=b""):
        self.affected_rows = affected_rows
        self.last_insert_id = last_insert_id
        self.info = info


def syntax_error(statement):
    near = statement[:80]
    return SqlError(1064, "42000",
                    "You have an error in your SQL syntax; check the manual that corresponds to "
                    "your MySQL server version for the right syntax to use near '%s' at line 1"
                    % near)


_DELETE = re.compile(r"DELETE\s+FROM\s+(`?)(\w+)\1\s*;?\s*", re.IGNORECASE)
_ALTER_AUTO_INCREMENT = re.compile(
    r"ALTER\s+TABLE\s+(`?)(\w+)\1\s+AUTO_INCREMENT\s*=?\s*(\d+)\s*;?\s*", re.IGNORECASE)
_INSERT = re.compile(
    r"INSERT\s+INTO\s+(`?)(\w+)\1\s*\(([^)]*)\)\s*VALUES\s*\((.*)\)\s*;?\s*",
    re.IGNORECASE | re.DOTALL)
_SET = re.compile(r"SET\s+.*", re.IGNORECASE | re.DOTALL)

PLACEHOLDER = object()


def _split_values(text):
    """Splits an INSERT's value list into string literals, NULLs and '?' placeholders."""
    values = []
    position = 0
    while True:
        while position < len(text) and text[position].isspace():
            position += 1
        if text.startswith("'", position):
            value, position = _string_literal(text, position + 1)
            values.append(value)
        elif text.startswith("?", position):
            values.append(PLACEHOLDER)
            position += 1
        elif text[position:position + 4].upper() == "NULL":
            values.append(None)
            position += 4
        else:
            raise ValueError("unsupported value")
        while position < len(text) and text[position].isspace():
            position += 1
        if position == len(text):
            return values
        if text[position] != ",":
            raise ValueError("expected a comma")
        position += 1


_ESCAPES = {"0": "\0", "n": "\n", "r": "\r", "t": "\t", "Z": "\x1a", "b": "\b"}


def _string_literal(text, position):
    value = []
    while position < len(text):
        char = text[position]
        if char == "\\" and position + 1 < len(text):
            value.append(_ESCAPES.get(text[position + 1], text[position + 1]))
            position += 2
        elif char == "'":
            if text.startswith("'", position + 1):
                value.append("'")
                position += 2
            else:
                return "".join(value), position + 1
        else:
            value.append(char)
            position += 1
    raise ValueError("unterminated string")


class Insert:
    """A parsed INSERT: the columns named and the values, '?' standing for parameters."""

    def __init__(self, columns, values):
        self.columns = columns
        self.values = values

    def parameter_count(self):
        return sum(1 for value in self.values if value is PLACEHOLDER)


class PhishTable:
    def __init__(self, database, initial_rows):
        self.database = database
        self._lock = threading.Lock()
        self._rows = [{"Domain": "existing-%d.example" % (i + 1)} for i in range(initial_rows)]
        self._next_id = initial_rows + 1

    def rows(self):
        with self._lock:
            return [dict(row) for row in self._rows]

    def _check_table(self, name, current_database):
        if not current_database:
            raise SqlError(1046, "3D000", "No database selected")
        if current_database != self.database or name != "phish":
            raise SqlError(1146, "42S02",
                           "Table '%s.%s' doesn't exist" % (current_database, name))

    def parse_insert(self, statement, current_database):
        match = _INSERT.fullmatch(statement)
        if not match:
            raise syntax_error(statement)
        self._check_table(match.group(2), current_database)
        columns = [column.strip().strip("`") for column in match.group(3).split(",")]
        for column in columns:
            if column.lower() not in (known.lower() for known in COLUMNS):
                raise SqlError(1054, "42S22", "Unknown column '%s' in 'field list'" % column)
        try:
            values = _split_values(match.group(4))
        except (ValueError, IndexError):
            raise syntax_error(match.group(4)) from None
        if len(values) != len(columns):
            raise SqlError(1136, "21S01", "Column count doesn't match value count at row 1")
        return Insert(columns, values)

    def insert(self, parsed, parameters):
        """Stores one row; parameters replace the placeholders in order."""
        parameters = iter(parameters)
        row = {}
        for column, value in zip(parsed.columns, parsed.values):
            if value is PLACEHOLDER:
                value = next(parameters)
            canonical = next(known for known in COLUMNS if known.lower() == column.lower())
            if value is None and canonical in NOT_NULL_COLUMNS:
                raise SqlError(1048, "23000", "Column '%s' cannot be null" % canonical)
            row[canonical] = value
        if "Domain" not in row:
            raise SqlError(1364, "HY000", "Field 'Domain' doesn't have a default value")
        with self._lock:
            row_id = self._next_id
            self._next_id += 1
            self._rows.append(row)
        return Result(affected_rows=1, last_insert_id=row_id)

    def execute_text(self, statement, current_database):
        """Runs a statement sent as text; returns its Result or raises SqlError."""
        statement = statement.strip()
        if _SET.fullmatch(statement):
            return Result()
        match = _DELETE.fullmatch(statement)
        if match:
            self._check_table(match.group(2), current_database)
            with self._lock:
                removed = len(self._rows)
                self._rows.clear()
            return Result(affected_rows=removed)
        match = _ALTER_AUTO_INCREMENT.fullmatch(statement)
        if match:
            self._check_table(match.group(2), current_database)
            with self._lock:
                self._next_id = max(int(match.group(3)), 1, self._next_id if self._rows else 1)
            return Result(info=b"Records: 0  Duplicates: 0  Warnings: 0")
        if statement.upper().startswith("INSERT"):
            parsed = self.parse_insert(statement, current_database)
            if parsed.parameter_count():
                raise syntax_error("?")
            return self.insert(parsed, [])
        raise syntax_error(statement)
