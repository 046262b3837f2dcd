#include "server/server_object.h"

#include "dataset/errors.h"
#include "wire/dates.h"
#include "wire/packet_codec.h"

#include <boost/json/value.hpp>

namespace server {

namespace {

std::string argLabel(std::size_t index, const char* name)
{
    return "Argumento " + std::to_string(index + 1) + " (" + (name ? name : "?") + ")";
}

const boost::json::value& argAt(const boost::json::array& args, std::size_t index, const char* name)
{
    if (index >= args.size())
        throw ds::Error(argLabel(index, name) + " ausente.", "bad_request");
    return args[index];
}

} // namespace

void expectArgCount(const boost::json::array& args, std::size_t n)
{
    if (args.size() != n)
        throw ds::Error("Número de argumentos inválido: esperado(s) " + std::to_string(n)
                            + ", recebido(s) " + std::to_string(args.size()) + ".",
                        "bad_request");
}

std::string argString(const boost::json::array& args, std::size_t index, const char* name)
{
    const auto& v = argAt(args, index, name);
    if (!v.is_string())
        throw ds::Error(argLabel(index, name) + " deve ser um texto.", "bad_request");
    const auto& s = v.get_string();
    // No code or list holds a NUL, and PostgreSQL text cannot: refused alike on every database.
    if (std::string_view(s.data(), s.size()).find('\0') != std::string_view::npos)
        throw ds::Error(argLabel(index, name) + " contém um caractere nulo.", "bad_request");
    return std::string(s.data(), s.size());
}

int argDate(const boost::json::array& args, std::size_t index, const char* name)
{
    const auto& v = argAt(args, index, name);
    if (v.is_null())
        return 0;
    if (!v.is_string())
        throw ds::Error(argLabel(index, name) + " deve ser uma data AAAA-MM-DD ou nulo.", "bad_request");
    const auto& s = v.get_string();
    try {
        return wire::isoToDay(std::string_view(s.data(), s.size()));
    } catch (const wire::DecodeError&) {
        throw ds::Error(argLabel(index, name) + " não é uma data válida (AAAA-MM-DD).", "bad_request");
    }
}

} // namespace server
