#pragma once
// The application server's database schema: tables of clients, products, their associations,
// the reference lists, saved filter options and the schema version table SCHEMAVERSAO.
// The scripts live in db/<kind>/NNN_<name>.sql (one per version) and are embedded at build time.

#include "db/database.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// One embedded script: it brings the database to `version`.
struct SchemaScript {
    int version;
    std::string_view fileName;
    std::string_view sql;
};

// The scripts for a database kind, in ascending version order (generated source).
std::span<const SchemaScript> schemaScripts(db::Kind kind);

// The version the latest script brings the database to.
int latestSchemaVersion(db::Kind kind);

// The version recorded in the database; 0 when it has no schema version table.
int currentSchemaVersion(db::Session& session);

// Creates the schema or migrates it to the latest version, each script with its version record
// in one transaction. Running it on an up-to-date database changes nothing. Throws ds::Error
// when the database holds a newer schema than this server knows, db::Error when a script fails.
void initSchema(db::Session& session);

// Throws ds::Error (code "unavailable") with a Portuguese text telling the user to run
// "appserver init" when the schema is missing or older than this server's.
void checkSchema(db::Session& session);

// Secondary indexes of the latest schema (the CREATE INDEX statements of the scripts whose index
// no later script drops), for loaders that drop them before a bulk load and create them again
// after it. Names are in upper case.
struct IndexDefinition {
    std::string name;
    std::string createSql;
};
std::vector<IndexDefinition> secondaryIndexes(db::Kind kind);

}  // namespace server
