/*
 * Copies a SQLite database that other connections may be writing into a second file. A read
 * transaction on the source fixes what is copied, the backup API moves the pages in steps, and
 * steps that meet a lock are repeated until a time limit. The result is built under a temporary
 * name, checked, closed and only then renamed to the target. TempCopy removes a half-done copy on
 * a throw; the copy's handle is declared after it and so closes before the files are removed.
 */
#include "server/backup.h"

#include "dataset/errors.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace server {

namespace {

struct CloseDb {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, CloseDb>;

struct FinishBackup {
    void operator()(sqlite3_backup* b) const noexcept { sqlite3_backup_finish(b); }
};

// sqlite3_open_v2 leaves no handle when it cannot allocate one; then only the result code can
// supply the text.
std::string sqliteText(sqlite3* db, int rc)
{
    return db ? std::string(sqlite3_errmsg(db)) : std::string(sqlite3_errstr(rc));
}

DbPtr openFile(const std::string& path, int flags, const char* what)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before the result is tested, because SQLite can return a handle that must be closed
    // even when opening failed.
    DbPtr db(raw);
    if (rc != SQLITE_OK)
        throw ds::Error(std::string("Não foi possível abrir ") + what + " " + path + ": "
                        + sqliteText(raw, rc));
    sqlite3_extended_result_codes(raw, 1);
    return db;
}

void exec(sqlite3* db, const char* sql, const std::string& context)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // Copied before sqlite3_free releases the buffer.
        const std::string text = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw ds::Error(context + ": " + text);
    }
}

bool isBusy(int rc)
{
    // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff is 5, SQLITE_BUSY.
    const int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Removes the temporary copy (and its journal files) unless released.
struct TempCopy {
    std::filesystem::path path;
    bool keep = false;
    ~TempCopy()
    {
        if (keep)
            return;
        // Errors are ignored: some of these names may not exist, and a destructor must not throw.
        std::error_code ec;
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            std::filesystem::remove(path.string() + suffix, ec);
    }
};

}  // namespace

BackupResult backupSqlite(const std::string& sourcePath, const std::string& targetPath, int pagesPerStep,
                          int busyTimeoutMs)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(sourcePath, ec))
        throw ds::Error("O banco de dados " + sourcePath + " não existe.");
    // Compares the files rather than the spelling of the paths, so a link to the source is caught
    // too.
    if (fs::exists(targetPath, ec) && fs::equivalent(sourcePath, targetPath, ec))
        throw ds::Error("A cópia não pode ser gravada sobre o próprio banco de dados (" + targetPath + ").");
    if (fs::exists(targetPath + "-wal", ec))
        throw ds::Error("O destino " + targetPath + " parece ser um banco de dados em uso (existe "
                        + targetPath + "-wal); escolha outro arquivo.");

    // Read-write so the connection takes part in the WAL index like the server's; it writes nothing.
    DbPtr source = openFile(sourcePath, SQLITE_OPEN_READWRITE, "o banco de dados");
    sqlite3_busy_timeout(source.get(), busyTimeoutMs);
    // One read transaction across every step: each step reads the same snapshot, so writers
    // of other connections neither restart the copy nor appear in it.
    exec(source.get(), "BEGIN; SELECT count(*) FROM sqlite_schema;",
         "Não foi possível ler o banco de dados " + sourcePath);

    const fs::path target(targetPath);
    // Same directory as the target, so the rename stays within one file system; the process id
    // keeps two processes apart.
    TempCopy temp{target.parent_path()
                  / (target.filename().string() + ".tmp-" + std::to_string(static_cast<long>(::getpid())))};
    // A journal left by an earlier run under this name could be replayed into the new file.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        fs::remove(temp.path.string() + suffix, ec);
    DbPtr copy = openFile(temp.path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "a cópia");

    BackupResult result;
    {
        // This block ends the backup before the copy is checked and closed; sqlite3_close refuses
        // a connection with an unfinished backup.
        std::unique_ptr<sqlite3_backup, FinishBackup> backup(
            sqlite3_backup_init(copy.get(), "main", source.get(), "main"));
        if (!backup)
            throw ds::Error("Não foi possível iniciar a cópia de " + sourcePath + ": "
                            + sqlite3_errmsg(copy.get()));
        // The zero time point means no wait is running. A step that succeeds resets it, so 3 s
        // busy, one good step and 3 s busy again do not reach a limit of 5000 ms.
        auto busySince = std::chrono::steady_clock::time_point();
        for (;;) {
            const int rc = sqlite3_backup_step(backup.get(), pagesPerStep);
            if (rc == SQLITE_DONE)
                break;
            if (rc == SQLITE_OK) {
                busySince = {};
                continue;
            }
            if (!isBusy(rc))
                throw ds::Error("A cópia de " + sourcePath + " falhou: " + sqlite3_errstr(rc));
            const auto now = std::chrono::steady_clock::now();
            if (busySince == std::chrono::steady_clock::time_point())
                busySince = now;
            else if (now - busySince > std::chrono::milliseconds(busyTimeoutMs))
                throw ds::Error("A cópia de " + sourcePath + " desistiu: o banco ficou ocupado por mais de "
                                + std::to_string(busyTimeoutMs / 1000) + " s (" + sqlite3_errstr(rc) + ").");
            ++result.restarts;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        result.pages = sqlite3_backup_pagecount(backup.get());
        const int rc = sqlite3_errcode(copy.get());
        if (rc != SQLITE_OK && rc != SQLITE_DONE)
            throw ds::Error("A cópia de " + sourcePath + " falhou: " + sqlite3_errmsg(copy.get()));
    }
    exec(source.get(), "COMMIT;", "Não foi possível encerrar a leitura de " + sourcePath);
    source.reset();

    {
        sqlite3_stmt* raw = nullptr;
        std::string verdict;
        // quick_check gives the single row "ok" or a row for each problem found; an empty verdict
        // means the check gave no row at all.
        if (sqlite3_prepare_v2(copy.get(), "PRAGMA quick_check", -1, &raw, nullptr) == SQLITE_OK) {
            while (sqlite3_step(raw) == SQLITE_ROW) {
                if (!verdict.empty())
                    verdict += "; ";
                verdict += reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
            }
        }
        sqlite3_finalize(raw);
        if (verdict != "ok")
            throw ds::Error("A cópia de " + sourcePath + " não passou na verificação: "
                            + (verdict.empty() ? std::string(sqlite3_errmsg(copy.get())) : verdict));
    }
    // Plain sqlite3_close reports what close_v2 would put off, so only a really closed file is
    // renamed.
    if (sqlite3_close(copy.release()) != SQLITE_OK)
        throw ds::Error("Não foi possível fechar a cópia " + temp.path.string() + ".");
    fs::rename(temp.path, target, ec);
    if (ec)
        throw ds::Error("Não foi possível gravar a cópia em " + targetPath + ": " + ec.message());
    temp.keep = true;
    return result;
}

}  // namespace server
