#pragma once
// "Framework.Opcoes": the option sets of the framework's filter dialogs, stored in OPCAOFILTRO
// per screen code, user and set name, so that they follow the user between machines. Its
// methods (ListSets, LoadSet, SaveSet, DeleteSet), their arguments and their answers' layouts
// are the contract in contracts/opcoes.h.
//
// Screen code (up to 20 characters), user and set name (up to 60) must not be empty nor hold
// control characters; set names lose leading and trailing blanks. A pair name keeps its
// blanks; two names equal when padded to 12 and compared without regard to letter case are
// the same pair, and a set that repeats one is refused. Every refusal is bad_request with a
// Portuguese text. When the call's token names a user (CallContext::caller), the sets are that
// user's: the user argument is still checked, then replaced by the token's user.

#include "server/server_object.h"

#include <memory>

namespace server {

std::unique_ptr<ServerObject> makeOptionsObject();

}  // namespace server
