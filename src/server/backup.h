#pragma once
// Online backup of a SQLite database: a consistent copy taken while servers keep writing it.

#include <functional>
#include <string>

namespace server {

struct BackupResult {
    long long pages = 0;  // pages in the copy
    int restarts = 0;     // steps retried because the source or the copy was busy or locked
};

// Copies the SQLite database at `sourcePath` to `targetPath` with SQLite's backup API, in steps
// of `pagesPerStep` pages, inside one read transaction on the source: the copy is the database as
// of the moment that transaction began (every transaction committed before it, none after), and
// in WAL mode writers go on meanwhile. A step that finds the source or the copy busy or locked is
// retried (waiting a little, up to `busyTimeoutMs` in a row). The copy is written to a temporary
// file beside `targetPath`, checked (PRAGMA quick_check) and then renamed over `targetPath`, so
// `targetPath` is either the previous file or a complete copy. The copy opens with
// "sqlite:<targetPath>" like the original.
// Throws ds::Error with a Portuguese message (SQLite's own text included) when the source cannot
// be opened or read, the copy cannot be written, the target is the source itself or has a
// write-ahead log of its own (an open database), or the check fails.
BackupResult backupSqlite(const std::string& sourcePath, const std::string& targetPath,
                          int pagesPerStep = 1024, int busyTimeoutMs = 5000);

}  // namespace server
