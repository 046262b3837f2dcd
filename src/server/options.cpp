/*
 * Lists, loads, replaces and deletes named sets of option pairs, kept as one row per pair plus a
 * marker row. Each handler first builds a checked SetKey from its arguments, and the key's
 * parameters fill the placeholders of the SQL. Saving checks the whole packet before it opens a
 * transaction, then deletes the old rows and inserts the new ones. Names are stored as sent and
 * padded only when loaded, so the duplicate check compares them in their padded form.
 */
#include "server/options.h"

#include "contracts/opcoes.h"
#include "dataset/errors.h"
#include "wire/packet_codec.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

namespace server {

namespace {

namespace op = contracts::opcoes;

// Pair names come back padded to this many characters, so that a name saved with fewer
// blanks is found under its padded form.
constexpr std::size_t kPaddedName = 12;

// Every set has one row under this pair name, so that a set saved without pairs still exists.
// Real pair names are never empty.
constexpr const char* kMarker = "";

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "Opção" is 5 characters
// although it takes 7 bytes.
std::size_t utf8Length(std::string_view s)
{
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The cast matters where char is signed: bytes of accented letters would be negative, fall below
// 0x20 and be refused.
bool hasControl(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Removes blanks only. A tab stays and is refused later by hasControl(); a text of blanks becomes
// empty, which checkedText() refuses.
std::string trimmed(std::string_view s)
{
    const auto b = s.find_first_not_of(' ');
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

[[noreturn]] void badRequest(const std::string& text) { throw ds::Error(text, "bad_request"); }

// A required text argument: not empty, no control characters, at most `max` characters.
std::string checkedText(std::string value, const char* label, std::size_t max)
{
    if (value.empty())
        badRequest(std::string(label) + " não informado.");
    if (hasControl(value))
        badRequest(std::string(label) + " contém caracteres inválidos.");
    if (utf8Length(value) > max)
        badRequest(std::string(label) + " excede " + std::to_string(max) + " caracteres.");
    return value;
}

struct SetKey {
    std::string screen;
    std::string user;
    std::string name;
    // saveSet() appends two parameters to these three and reaches them by position, so a change in
    // their number must be made there too.
    db::Params params() const { return {{"TELA", screen}, {"USUARIO", user}, {"CONJUNTO", name}}; }
};

SetKey screenAndUser(const CallContext& ctx)
{
    SetKey k;
    k.screen = checkedText(trimmed(argString(ctx, 0)), "Código da tela", 20);
    k.user = checkedText(trimmed(argString(ctx, 1)), "Usuário", 60);
    // The token's user, when it names one, stands for whatever user the client sent.
    if (ctx.caller)
        k.user = *ctx.caller;
    return k;
}

SetKey setKey(const CallContext& ctx)
{
    SetKey k = screenAndUser(ctx);
    k.name = checkedText(trimmed(argString(ctx, 2)), "Nome do conjunto de opções", 60);
    return k;
}

// "Opção" gets 7 blanks, counted in characters, and so takes 14 bytes. A name of 12 characters or
// more is left as it is.
std::string padded(std::string_view name)
{
    std::string out(name);
    const std::size_t len = utf8Length(out);
    if (len < kPaddedName)
        out.append(kPaddedName - len, ' ');
    return out;
}

// The form under which two pair names are the same pair.
std::string pairIdentity(std::string_view name)
{
    std::string out = padded(name);
    // Only A to Z are folded: "Ativo" and "ATIVO " are one pair, while "Ç" and "ç" remain
    // different.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// Shared by loading, saving and deleting so that they address the same rows. It starts with a
// blank because it is joined directly to a statement.
constexpr const char* kWhereSet = " WHERE CDTELA = :TELA AND NMUSUARIO = :USUARIO AND NMCONJUNTO = :CONJUNTO";

// DISTINCT folds the rows of a set into one name, and the marker row makes a set without pairs
// show up as well.
MethodResult listSets(CallContext& ctx)
{
    const SetKey k = screenAndUser(ctx);
    return queryPacket(
        ctx,
        "SELECT DISTINCT NMCONJUNTO FROM OPCAOFILTRO WHERE CDTELA = :TELA AND NMUSUARIO = :USUARIO"
        " ORDER BY NMCONJUNTO",
        {{"TELA", k.screen}, {"USUARIO", k.user}});
}

MethodResult loadSet(CallContext& ctx)
{
    const SetKey k = setKey(ctx);
    const ds::Table rows = ctx.db.queryTable(std::string("SELECT NMOPCAO, VLOPCAO FROM OPCAOFILTRO")
                                                 + kWhereSet + " ORDER BY NMOPCAO",
                                             k.params());
    // A set without pairs still returns its marker row, so no rows at all means that the set does
    // not exist.
    if (rows.rowCount() == 0)
        throw ds::Error("Conjunto de opções não encontrado: \"" + k.name + "\".", "not_found");

    wire::PacketWriter out;
    out.fields(ctx.method.answer);
    for (std::size_t r = 0; r < rows.rowCount(); ++r) {
        const std::string_view name = rows.at(r, 0);
        if (name == kMarker)
            continue;
        // The padded name needs a variable of its own, because the array below holds only a view
        // of it.
        const std::string name12 = padded(name);
        const std::string_view values[] = {name12, rows.at(r, 1)};
        out.row(values);
    }
    return out.finish();
}

MethodResult saveSet(CallContext& ctx)
{
    const SetKey k = setKey(ctx);
    if (!ctx.args[3].is_object())
        badRequest(argLabel(ctx, 3) + " deve ser um pacote de dados com os campos NMOPCAO e VLOPCAO.");
    // The argument is already parsed JSON and is turned back into text for the packet decoder.
    const ds::Table pairs = wire::decodePacket(boost::json::serialize(ctx.args[3]));
    const int nameCol = pairs.indexOf(op::PairsLayout[0].name);
    const int valueCol = pairs.indexOf(op::PairsLayout[1].name);
    // Columns are found by name, so the packet may carry them in any order and with others beside
    // them.
    if (nameCol < 0 || valueCol < 0)
        badRequest("O pacote de opções deve ter os campos NMOPCAO e VLOPCAO.");

    // All rows are checked before the transaction starts, so a refused packet leaves the stored
    // set as it was.
    std::set<std::string> seen;
    for (std::size_t r = 0; r < pairs.rowCount(); ++r) {
        const std::string_view name = pairs.at(r, static_cast<std::size_t>(nameCol));
        // A name of blanks only is refused, which also keeps the empty name free for the marker
        // row.
        if (trimmed(name).empty())
            badRequest("Linha " + std::to_string(r + 1)
                       + " do pacote de opções: nome da opção não informado.");
        // Called for its checks alone. The name is not trimmed, so its blanks count towards the 60
        // characters.
        checkedText(std::string(name), "Nome da opção", 60);
        if (!seen.insert(pairIdentity(name)).second)
            badRequest("A opção \"" + trimmed(name) + "\" aparece mais de uma vez no conjunto.");
        // Other control characters, such as line breaks, are allowed in a value.
        if (pairs.at(r, static_cast<std::size_t>(valueCol)).find('\0') != std::string_view::npos)
            badRequest("O valor da opção \"" + trimmed(name) + "\" contém um caractere nulo.");
    }

    db::Transaction tx(ctx.db);
    // Deleting first makes saving a replacement: pairs missing from the packet disappear. For a
    // new set this removes nothing, which is no error.
    ctx.db.execute(std::string("DELETE FROM OPCAOFILTRO") + kWhereSet, k.params());
    const char* insert = "INSERT INTO OPCAOFILTRO (CDTELA, NMUSUARIO, NMCONJUNTO, NMOPCAO, VLOPCAO)"
                         " VALUES (:TELA, :USUARIO, :CONJUNTO, :OPCAO, :VALOR)";
    db::Params p = k.params();
    // These two become p[3] and p[4]. The marker row is inserted with them first, then the loop
    // overwrites both for each pair and leaves the key alone.
    p.push_back({"OPCAO", std::string(kMarker)});
    p.push_back({"VALOR", db::Null{}});
    ctx.db.execute(insert, p);
    for (std::size_t r = 0; r < pairs.rowCount(); ++r) {
        p[3].value = std::string(pairs.at(r, static_cast<std::size_t>(nameCol)));
        p[4].value = std::string(pairs.at(r, static_cast<std::size_t>(valueCol)));
        ctx.db.execute(insert, p);
    }
    tx.commit();
    return std::nullopt;
}

MethodResult deleteSet(CallContext& ctx)
{
    const SetKey k = setKey(ctx);
    db::Transaction tx(ctx.db);
    // The marker row is counted too, so deleting a set without pairs gives 1, and 0 means that no
    // such set was stored.
    const long long n = ctx.db.execute(std::string("DELETE FROM OPCAOFILTRO") + kWhereSet, k.params());
    if (n == 0)
        throw ds::Error("Conjunto de opções não encontrado: \"" + k.name + "\".", "not_found");
    tx.commit();
    return std::nullopt;
}

}  // namespace

std::unique_ptr<ServerObject> makeOptionsObject()
{
    auto o = std::make_unique<ServerObject>(op::Contract);
    o->addMethod(op::ListSets, listSets);
    o->addMethod(op::LoadSet, loadSet);
    o->addMethod(op::SaveSet, saveSet);
    o->addMethod(op::DeleteSet, deleteSet);
    return o;
}

}  // namespace server
