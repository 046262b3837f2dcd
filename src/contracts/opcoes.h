#pragma once
// The contract of the server object "Framework.Opcoes": the option sets of the framework's
// filter dialogs, kept per screen code, user and set name (see server/options.h for the rules
// on names and values). See contract.h for how both ends use it.

#include "contracts/contract.h"

#include <cstddef>

namespace contracts::opcoes {

inline constexpr const char ObjectName[] = "Framework.Opcoes";

// The longest option value, in bytes of UTF-8, that a set carries both ways: the server takes
// no longer one in SaveSet's packet, and a client reads one of this length back from LoadSet
// (the packet decoder's limit of one value, wire::Limits::maxValueBytes). A client refuses to
// save a longer one before it calls.
inline constexpr std::size_t MaxValueBytes = std::size_t{1} << 20;

// ---- layouts

// The set names of a screen and user.
inline constexpr Field SetNamesLayout[] = {text("NMCONJUNTO", 60)};
// The pairs of a set: LoadSet's answer, SaveSet's packet (cdsCarregaOpcoes of the base filter
// dialog).
inline constexpr Field PairsLayout[] = {text("NMOPCAO", 60), text("VLOPCAO", 4000)};

// ---- arguments

inline constexpr Arg ScreenUserArgs[] = {{"tela", ArgKind::Text}, {"usuario", ArgKind::Text}};
inline constexpr Arg SetArgs[] = {
    {"tela", ArgKind::Text}, {"usuario", ArgKind::Text}, {"conjunto", ArgKind::Text}};
// `opcoes`: a packet with the fields of PairsLayout (others ignored).
inline constexpr Arg SaveSetArgs[] = {{"tela", ArgKind::Text},
                                      {"usuario", ArgKind::Text},
                                      {"conjunto", ArgKind::Text},
                                      {"opcoes", ArgKind::Packet}};

// ---- methods

// The user's sets of that screen, by name.
inline constexpr Method ListSets{ObjectName, "ListSets", ScreenUserArgs, SetNamesLayout};
// The set's pairs, each name padded with blanks to at least 12 characters; not_found when the
// set does not exist.
inline constexpr Method LoadSet{ObjectName, "LoadSet", SetArgs, PairsLayout};
// Replaces the whole set in one transaction (a set without pairs is kept too); answers null.
inline constexpr Method SaveSet{ObjectName, "SaveSet", SaveSetArgs, {}};
// Deletes the set; not_found when it does not exist; answers null.
inline constexpr Method DeleteSet{ObjectName, "DeleteSet", SetArgs, {}};

inline constexpr const Method* Methods[] = {&ListSets, &LoadSet, &SaveSet, &DeleteSet};

inline constexpr Object Contract{ObjectName, Methods};

}  // namespace contracts::opcoes
