#pragma once
// The desktop's own database role on PostgreSQL: the desktop reads some tables directly
// (dtmDBGeral: the filter dialog's lookups and the screen's client search), and does so as a
// role that may read exactly those tables and write nothing.

#include "db/database.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// The tables the desktop's direct SQL names.
inline constexpr std::array<std::string_view, 5> kDesktopTables{"CLIENTE", "PAIS", "ESTADO", "MUNICIPIO",
                                                                "ATIVCLIENTE"};

// Creates role `name` on the session's PostgreSQL server, or brings an existing one to this
// state: LOGIN without any other attribute, SELECT on kDesktopTables of the session's database
// and schema and no other privilege on its tables and sequences, every transaction of the role
// in this database read-only, and `password` as its password when given (none set otherwise:
// for peer or certificate authentication). All in one transaction. Throws ds::Error
// (Portuguese) on SQLite, for an invalid name, or when the role owns anything in the database.
void createDesktopRole(db::Session& session, const std::string& name,
                       const std::optional<std::string>& password);

}  // namespace server
