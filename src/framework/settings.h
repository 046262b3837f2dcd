#pragma once
// Setting keys read through HostServices::setting(), with their defaults. The host fills them
// from its command line, then the environment, then its settings file.

#include <QString>
#include <QVariant>

namespace fw::settings {

inline constexpr const char* ServerHost = "server/host";                 // default "127.0.0.1"
inline constexpr const char* ServerPort = "server/port";                 // default 8211
inline constexpr const char* ServerToken = "server/token";               // bearer token, default none
inline constexpr const char* ServerTls = "server/tls";                   // "true": https only, default false
inline constexpr const char* ServerCaFile = "server/caFile";             // PEM CA file; default: system store
inline constexpr const char* ConnectTimeoutMs = "net/connectTimeoutMs";  // default 5000
inline constexpr const char* ReadTimeoutMs = "net/readTimeoutMs";        // default 30000
inline constexpr const char* FiliProc = "filiproc";                      // default ""
inline constexpr const char* DatabaseUrl = "db/url";                     // default "" (none)
inline constexpr const char* User = "user";                              // default: the login name
inline constexpr const char* MaskCnpj = "mask/cnpj";                     // inscription type "J"
inline constexpr const char* MaskCpf = "mask/cpf";                       // inscription type "F"
inline constexpr const char* MaskOther = "mask/other";                   // any other or empty type
inline constexpr const char* MaskProduct = "mask/product";               // DBPict kind 0
inline constexpr const char* MaskRamo = "mask/ramo";                     // DBPict kind 16

// The value of `key` from the installed host, or `fallback` when there is no host or it is unset.
QVariant value(const char* key, const QVariant& fallback);

// The user the desktop runs for: the setting "user", else the login name ($USER), blanks
// trimmed; empty when neither is set.
QString user();

}  // namespace fw::settings
