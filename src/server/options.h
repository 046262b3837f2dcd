#pragma once
// "Framework.Opcoes": the option sets of the framework's filter dialogs, stored in OPCAOFILTRO
// per screen code, user and set name, so that they follow the user between machines.
//
//   ListSets(screen, user)               -> packet (NMCONJUNTO), the user's sets of that screen
//   LoadSet(screen, user, name)          -> packet (NMOPCAO, VLOPCAO), the set's pairs; each
//                                           name padded with blanks to at least 12 characters;
//                                           not_found when the set does not exist
//   SaveSet(screen, user, name, pairs)   -> null; `pairs` a packet with fields NMOPCAO and
//                                           VLOPCAO (others ignored); replaces the whole set in
//                                           one transaction; a set with no pairs is kept too
//   DeleteSet(screen, user, name)        -> null; not_found when the set does not exist
//
// Screen code (up to 20 characters), user and set name (up to 60) must not be empty nor hold
// control characters; set names lose leading and trailing blanks. A pair name keeps its
// blanks; two names equal when padded to 12 and compared without regard to letter case are
// the same pair, and a set that repeats one is refused. Every refusal is bad_request with a
// Portuguese text.

#include "server/server_object.h"

#include <memory>

namespace server {

inline constexpr const char* OptionsObjectName = "Framework.Opcoes";

std::unique_ptr<ServerObject> makeOptionsObject();

} // namespace server
