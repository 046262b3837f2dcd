// appserver: the application server.
//   appserver init  --db URL [--demo small|medium|large]
//   appserver serve --db URL [--listen 127.0.0.1:8211] [--threads N] [--token-file F] ...
//   appserver backup --db URL --to FILE
// Every command also takes --config FILE: "key = value" lines, each key a long option.
// Exit codes: 0 done, 1 failure (message on stderr), 2 wrong command line, 3 stopped after the
// shutdown grace period with calls cancelled (rolled back).

#include "dataset/errors.h"
#include "db/database.h"
#include "server/associacoes.h"
#include "server/backup.h"
#include "server/demo.h"
#include "server/desktop_role.h"
#include "server/http_server.h"
#include "server/http_service.h"
#include "server/objects.h"
#include "server/schema.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Turns a command line into one of four jobs: creating or updating the database schema, copying a
// SQLite database, deleting old association history, or serving RPC calls over HTTP. main picks
// the command function, which gets its options as a map keyed by long name, validates them and
// does its work, reporting on stderr. Failures travel as exceptions: UsageError ends in exit code
// 2 with the usage text, other standard exceptions in exit code 1. Serving checks the database
// with a session of its own first, then builds registry, worker pools, service and HTTP server in
// that order, since each later object refers to earlier ones.
constexpr const char* kUsage = R"(Uso:
  appserver init   --db URL [--demo small|medium|large] [--config ARQUIVO]
                   [--desktop-role NOME [--desktop-password-file ARQUIVO]]
  appserver backup --db URL --to ARQUIVO [--config ARQUIVO]
  appserver purge-history --db URL --keep-days N [--config ARQUIVO]
  appserver serve  --db URL [--config ARQUIVO] [--listen ENDEREÇO:PORTA] [--threads N]
                   [--token-file ARQUIVO] [--max-body BYTES] [--max-connections N]
                   [--idle-timeout SEGUNDOS] [--request-timeout SEGUNDOS] [--io-threads N]
                   [--body-budget BYTES] [--call-timeout SEGUNDOS] [--health-timeout SEGUNDOS]
                   [--db-connect-timeout SEGUNDOS] [--db-keepalive SEGUNDOS]
                   [--db-busy-timeout SEGUNDOS] [--max-log-changes N] [--shutdown-grace SEGUNDOS]
                   [--tls-cert ARQUIVO --tls-key ARQUIVO]
  appserver --help

init   cria o esquema do banco de dados ou o atualiza para a versão atual (repetir não altera
       nada) e, com --demo, carrega o conjunto de dados de demonstração.
serve  atende as chamadas dos clientes por HTTP.
backup copia um banco SQLite em uso para ARQUIVO, consistente, sem parar o servidor; a cópia
       se usa com --db sqlite:ARQUIVO. Para o PostgreSQL use pg_dump.
purge-history apaga do histórico das associações as linhas com mais de N dias (0: todas até
       agora); as associações em si não mudam.

  --config ARQUIVO      lê opções de ARQUIVO, uma por linha, "chave = valor", a chave sendo o
                        nome longo da opção sem os traços (db = sqlite:/caminho); linhas
                        iniciadas por # são comentários. A linha de comando prevalece sobre o
                        arquivo. serve recusa chaves desconhecidas; init e backup leem só as
                        suas (db, demo, desktop-role, desktop-password-file, to) e ignoram
                        as de serve.
  --db URL              sqlite:CAMINHO ou postgresql://...
  --demo TAMANHO        small (~1 mil clientes), medium (~100 mil) ou large (~1 milhão)
  --desktop-role NOME   (PostgreSQL) cria ou atualiza o papel com que o desktop lê o banco:
                        só SELECT nas tabelas que o desktop consulta, dono de nada
  --desktop-password-file ARQUIVO  senha desse papel (o conteúdo do arquivo, sem a quebra de
                        linha final); sem ela, a da variável APPSERVER_DESKTOP_PASSWORD; sem
                        nenhuma, o papel fica sem senha (autenticação peer ou por certificado)
  --to ARQUIVO          arquivo da cópia (substituído por inteiro só quando a cópia termina bem)
  --listen END:PORTA    endereço de escuta (padrão 127.0.0.1:8211; IPv6 como [::1]:8211)
  --threads N           threads de banco de dados, cada uma com sua sessão (padrão: núcleos, até 8)
  --token-file ARQUIVO  exige "Authorization: Bearer <token>" em /rpc; uma linha "USUÁRIO TOKEN"
                        por usuário (linhas em branco e iniciadas por # ignoradas), ou só um
                        token, de nenhum usuário; relido a cada SIGHUP
  --tls-cert ARQUIVO    certificado do servidor (PEM, com a cadeia): atende só HTTPS (TLS 1.2+)
  --tls-key ARQUIVO     chave privada do certificado (PEM)
  --max-body BYTES      tamanho máximo do corpo de uma requisição (padrão 67108864)
  --max-connections N   conexões abertas ao mesmo tempo (padrão 512)
  --idle-timeout S      fecha conexões ociosas após S segundos (padrão 30)
  --request-timeout S   prazo para receber os cabeçalhos e, depois, o corpo (padrão 10)
  --io-threads N        threads de rede (padrão: uma para cada duas threads de banco, até 4)
  --body-budget BYTES   soma dos corpos de requisição recebidos ou em atendimento ao mesmo tempo;
                        além dela a requisição recebe 503 "Servidor ocupado" (padrão 268435456)
  --call-timeout S      prazo de uma chamada, da chegada à resposta, incluindo a espera e o tempo
                        no banco; depois dele o trabalho no banco é interrompido e a resposta é
                        503 (padrão 30; no PostgreSQL também é o statement_timeout)
  --health-timeout S    /health responde 503 quando o banco não atendeu a uma sondagem nos
                        últimos S segundos (padrão 2)
  --db-connect-timeout S  prazo para conectar ao PostgreSQL (padrão 5; mínimo efetivo 2)
  --db-keepalive S      keepalive TCP das conexões com o PostgreSQL: primeira sondagem após S
                        segundos sem tráfego (padrão 15)
  --db-busy-timeout S   espera máxima pela trava de gravação do SQLite (padrão 5)
  --max-log-changes N   alterações aceitas em um registro de alterações; acima disso a resposta
                        é 413 (padrão 100000)
  --shutdown-grace S    após SIGTERM, espera S segundos pelas chamadas em andamento; depois as
                        cancela, desfazendo o que não foi confirmado (padrão 10)

No SQLite as gravações passam por uma thread própria (além das de --threads), de modo que as
leituras nunca esperam atrás de uma gravação.

Códigos de saída: 0 sucesso, 1 falha, 2 linha de comando inválida, 3 encerrado após o prazo de
encerramento com chamadas canceladas.
)";

// Thrown for mistakes in the command line or configuration file. It does not derive from
// std::exception, so handlers for that type let it pass and main can tell it apart: it prints the
// message followed by the usage text and returns 2.
struct UsageError {
    std::string message;
};

// Carriage return counts as blank here, so a configuration file with CRLF line ends reads the same
// as one with LF. Blanks inside the text are kept: " a b\r" gives "a b".
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    // A text of blanks alone has no first character to keep; without this return, substr would be
    // called with npos and throw std::out_of_range.
    if (first == std::string::npos)
        return {};
    // The second argument is a length, not an end position. For "  ab " the first kept index is 2
    // and the last is 3, so the length is 3 - 2 + 1 = 2.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Adds the options of configuration file `path` that `opts` (the command line) lacks. Each line
// is "key = value", key a long option without its dashes; blank lines and lines starting with
// '#' are skipped. A key outside `allowed` is refused when `strict`, skipped otherwise (a file
// shared by the commands holds keys of serve that init and backup do not take).
void mergeConfigFile(const std::string& path, std::map<std::string, std::string>& opts,
                     const std::set<std::string>& allowed, bool strict)
{
    std::ifstream in(path);
    if (!in)
        throw ds::Error("Não foi possível ler o arquivo de configuração " + path + ": "
                        + std::strerror(errno));
    // The file's options are gathered apart from opts so that a key given twice in the file is an
    // error, while a key given both in the file and on the command line is not.
    std::map<std::string, std::string> fromFile;
    std::string line;
    // The counter advances on skipped lines too, so the position in an error message matches what
    // an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        line = trimmed(line);
        if (line.empty() || line.starts_with('#'))
            continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // Only the first '=' separates key from value, so a value may hold more of them, as a
        // database URL with query parameters does.
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            throw UsageError{where + "linha sem \"chave = valor\": " + line};
        // The dashes are put back so that the key matches the names in `allowed` and `opts`: "db =
        // sqlite:/x" becomes "--db" with the value "sqlite:/x". The messages below cut them off
        // again with substr(2).
        const std::string key = "--" + trimmed(line.substr(0, eq));
        const std::string value = trimmed(line.substr(eq + 1));
        // A config key inside the file is refused even when not strict, so one configuration file
        // cannot pull in another.
        if (key == "--config" || (strict && !allowed.count(key)))
            throw UsageError{where + "chave desconhecida: " + key.substr(2)};
        // Reached with a key outside `allowed` only when not strict. The skip comes before the two
        // checks below, so an empty or repeated key belonging to another command does not stop
        // this one.
        if (!allowed.count(key))
            continue;
        if (value.empty())
            throw UsageError{where + "falta o valor de " + key.substr(2)};
        // emplace does not overwrite; it reports false when the key is already there, which is how
        // a repeat within the file is noticed.
        if (!fromFile.emplace(key, value).second)
            throw UsageError{where + "chave repetida: " + key.substr(2)};
    }
    opts.merge(fromFile);  // keeps the command line's value where both give one
}

// Options of one command: "--name value" pairs; each allowed name at most once. "--config FILE"
// adds the file's options the command line lacks (see mergeConfigFile).
std::map<std::string, std::string> parseOptions(const std::vector<std::string>& args,
                                                const std::set<std::string>& allowed,
                                                bool strictConfig = true)
{
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        // --config is accepted for every command without being listed in its set; the block after
        // the loop consumes it.
        if (!allowed.count(name) && name != "--config")
            throw UsageError{"opção desconhecida: " + name};
        if (!hasValue) {
            // In the "--name value" form the value is the next argument, so a name at the end of
            // the line has none. The ++i below also keeps the loop from reading that value as an
            // option name.
            if (i + 1 >= args.size())
                throw UsageError{"falta o valor de " + name};
            value = args[++i];
        }
        // Both spellings end up under the same key, so "--db X --db=Y" is caught as a repeat as
        // well.
        if (!out.emplace(name, value).second)
            throw UsageError{"opção repetida: " + name};
    }
    // Handled after the loop, when all command-line options are known, so the place of --config on
    // the line makes no difference to which value prevails.
    if (auto it = out.find("--config"); it != out.end()) {
        // The path is copied because erase destroys the map node that holds it. Erasing the entry
        // leaves only the command's own options in the result.
        const std::string path = it->second;
        out.erase(it);
        mergeConfigFile(path, out, allowed, strictConfig);
    }
    return out;
}

// Reads a whole decimal number within min and max, both included. Callers choose a max that fits
// their target type, which is what makes their narrowing casts lossless.
unsigned long long parseNumber(const std::string& text, const std::string& option, unsigned long long min,
                               unsigned long long max)
{
    unsigned long long v = 0;
    // from_chars skips no blanks and takes no sign for an unsigned type, so " 5", "+5" and "-5"
    // fail. It stops at the first character that is not a digit, hence the comparison of p with
    // the end: "10s" stops at 's' and is refused. Empty text and a value too large for the type
    // come back as an error in ec.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || v < min || v > max)
        throw UsageError{"valor inválido para " + option + ": " + text + " (de " + std::to_string(min) + " a "
                         + std::to_string(max) + ")"};
    return v;
}

// "HOST:PORT", "[V6]:PORT" or ":PORT" (loopback).
void parseListen(const std::string& text, server::HttpConfig& cfg)
{
    std::string host;
    std::string port;
    // The brackets mark where an IPv6 address ends, as its own colons would otherwise be confused
    // with the one before the port.
    if (text.starts_with("[")) {
        auto close = text.find(']');
        // The closing bracket must be followed directly by ':'. For "[::1]", close is 4 and the
        // size is 5, so the middle test refuses it before text[close + 1] is looked at.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw UsageError{"endereço de escuta inválido: " + text};
        // For "[::1]:8211", close is 4: the host is the 3 characters from index 1, "::1", and the
        // port starts at index 6, "8211".
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string::npos)
            throw UsageError{"endereço de escuta inválido (use ENDEREÇO:PORTA): " + text};
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // An omitted host, as in ":8211", and the name localhost both become the numeric IPv4 loopback
    // address, so no name lookup is needed for them.
    if (host.empty() || host == "localhost")
        host = "127.0.0.1";
    cfg.address = host;
    // Port 0 is allowed and, by socket convention, lets the system choose a free port; runServe
    // therefore prints the port reported by the server after listening. An empty port text fails
    // in parseNumber.
    cfg.port = static_cast<std::uint16_t>(parseNumber(port, "--listen", 0, 65535));
}

// The options of the administration commands (init, purge-history): no statement time limit, as
// loading the large demo data or purging years of history may take longer than a served call.
db::SessionOptions adminOptions()
{
    db::SessionOptions o;
    o.statementTimeout = std::chrono::milliseconds(0);
    return o;
}

// Opens a session owned by the caller. Any standard exception is rethrown as ds::Error with the
// database named through redactUrl, so the raw URL is not put into the message by this function.
std::unique_ptr<db::Session> openDatabase(const std::string& url, const db::SessionOptions& options = {})
{
    try {
        return db::Session::open(url, options);
    } catch (const std::exception& e) {
        throw ds::Error("Não foi possível abrir o banco de dados " + db::redactUrl(url) + ": " + e.what());
    }
}

// The content of a secret file without its final line break; throws ds::Error when it cannot
// be read or is empty.
std::string readSecretFile(const std::string& path)
{
    // Binary mode hands over the bytes as they are in the file, without line-end translation.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ds::Error("Não foi possível ler o arquivo de senha: " + path);
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function instead of a string.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removes the whole run of line-end characters, so "abc\r\n" gives "abc". Spaces and tabs
    // stay, as part of the password.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty())
        throw ds::Error("O arquivo de senha está vazio: " + path);
    return text;
}

// Parses its options non-strictly, so a configuration file shared with serve is accepted. Schema
// comes first, because the demo data and the desktop role's read rights both concern its tables;
// each of the two later steps runs only when its option is given.
int runInit(const std::vector<std::string>& args)
{
    auto opts = parseOptions(args, {"--db", "--demo", "--desktop-role", "--desktop-password-file"}, false);
    if (!opts.count("--db"))
        throw UsageError{"init precisa de --db URL"};
    std::optional<std::string> demo;
    if (auto it = opts.find("--demo"); it != opts.end()) {
        // The size is checked before the database is opened, so a mistyped one leaves the database
        // untouched.
        if (it->second != "small" && it->second != "medium" && it->second != "large")
            throw UsageError{"tamanho de demonstração inválido: " + it->second + " (small, medium ou large)"};
        demo = it->second;
    }
    auto session = openDatabase(opts["--db"], adminOptions());
    server::initSchema(*session);
    std::fprintf(stderr, "appserver: esquema do banco de dados %s pronto.\n",
                 db::redactUrl(opts["--db"]).c_str());
    if (demo) {
        server::loadDemo(*session, *demo);
        std::fprintf(stderr, "appserver: dados de demonstração \"%s\" carregados.\n", demo->c_str());
    }
    if (auto it = opts.find("--desktop-role"); it != opts.end()) {
        std::optional<std::string> password;
        // The password file takes precedence over the environment variable. A variable that is set
        // but empty counts as absent, which leaves `password` without a value rather than holding
        // an empty string.
        if (auto f = opts.find("--desktop-password-file"); f != opts.end())
            password = readSecretFile(f->second);
        else if (const char* env = std::getenv("APPSERVER_DESKTOP_PASSWORD"); env && *env)
            password = env;
        server::createDesktopRole(*session, it->second, password);
        std::fprintf(stderr, "appserver: papel do desktop \"%s\" pronto (somente leitura%s).\n",
                     it->second.c_str(), password ? ", com senha" : ", sem senha");
    } else if (opts.count("--desktop-password-file")) {
        throw UsageError{"--desktop-password-file precisa de --desktop-role"};
    }
    return 0;
}

// Copies a SQLite database only. A PostgreSQL URL is a valid address for other commands, so it
// ends as a plain failure (exit code 1) with advice, while an unrecognised address is a usage
// error (exit code 2).
int runBackup(const std::vector<std::string>& args)
{
    auto opts = parseOptions(args, {"--db", "--to"}, false);
    if (!opts.count("--db") || !opts.count("--to"))
        throw UsageError{"backup precisa de --db URL e --to ARQUIVO"};
    const std::string url = opts["--db"];
    if (url.starts_with("postgresql://") || url.starts_with("postgres://"))
        throw ds::Error("appserver backup copia apenas bancos SQLite; o backup de um banco PostgreSQL se faz "
                        "com pg_dump (por exemplo: pg_dump -Fc -f ARQUIVO.dump URL) e se restaura com "
                        "pg_restore.");
    // 7 is the length of "sqlite:", so a URL of exactly that size has no path. Past this check
    // substr(7) below is not empty: "sqlite:/a.db" gives "/a.db".
    if (!url.starts_with("sqlite:") || url.size() == 7)
        throw UsageError{"endereço de banco de dados inválido para backup: " + db::redactUrl(url)};
    const auto result = server::backupSqlite(url.substr(7), opts["--to"]);
    std::fprintf(stderr, "appserver: cópia de %s gravada em %s (%lld páginas).\n", url.c_str(),
                 opts["--to"].c_str(), result.pages);
    return 0;
}

// Deletes history older than the given number of days and reports how many rows went. Like init,
// it works without a statement time limit.
int runPurgeHistory(const std::vector<std::string>& args)
{
    auto opts = parseOptions(args, {"--db", "--keep-days"}, false);
    if (!opts.count("--db") || !opts.count("--keep-days"))
        throw UsageError{"purge-history precisa de --db URL e --keep-days N"};
    // parseNumber caps the value at 36500, so the cast to int cannot lose anything.
    const auto keepDays = static_cast<int>(parseNumber(opts["--keep-days"], "--keep-days", 0, 36500));
    auto session = openDatabase(opts["--db"], adminOptions());
    // The same call init makes, so the schema is brought up to date before the purge. serve, in
    // contrast, only checks it.
    server::initSchema(*session);
    const long long gone = server::purgeHistory(*session, keepDays);
    std::fprintf(stderr, "appserver: %lld linhas do histórico com mais de %d dias apagadas de %s.\n", gone,
                 keepDays, db::redactUrl(opts["--db"]).c_str());
    return 0;
}

// Blocks until the server shuts down. All options are read, and the token file and database
// checked, before any worker pool is created or any address is listened on, so a bad setting ends
// the command early. Returns 0, or 3 when calls had to be cancelled at shutdown.
int runServe(const std::vector<std::string>& args)
{
#ifdef __GLIBC__
    // An answer of thousands of rows is built in buffers of hundreds of kilobytes. glibc gives
    // each such buffer a memory map of its own and unmaps it when freed, so every call faulted
    // freshly zeroed pages in again (about a tenth of a 1,800-row filter's time). Served from
    // the heap instead (buffers up to 32 MiB; up to 64 MiB kept free at the heap's top), the
    // memory is reused from call to call.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Setting either threshold also switches off glibc's automatic adjustment of the mmap
    // threshold, so the values given here stay in force for the life of the process.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    auto opts = parseOptions(args,
                             {"--db", "--listen", "--threads", "--token-file", "--max-body",
                              "--max-connections", "--idle-timeout", "--request-timeout", "--io-threads",
                              "--body-budget", "--call-timeout", "--health-timeout", "--db-connect-timeout",
                              "--db-keepalive", "--db-busy-timeout", "--max-log-changes", "--shutdown-grace",
                              "--tls-cert", "--tls-key"});
    if (!opts.count("--db"))
        throw UsageError{"serve precisa de --db URL"};
    const std::string url = opts["--db"];

    server::HttpConfig cfg;
    if (auto it = opts.find("--listen"); it != opts.end())
        parseListen(it->second, cfg);
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1,
    // and 16 CPUs into 8. An explicit --threads may go beyond 8.
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    if (auto it = opts.find("--threads"); it != opts.end())
        threads = static_cast<unsigned>(parseNumber(it->second, "--threads", 1, 256));
    if (auto it = opts.find("--max-body"); it != opts.end())
        cfg.maxBody = parseNumber(it->second, "--max-body", 1, 1ull << 32);
    if (auto it = opts.find("--max-connections"); it != opts.end())
        cfg.maxConnections = parseNumber(it->second, "--max-connections", 1, 100000);
    if (auto it = opts.find("--idle-timeout"); it != opts.end())
        cfg.idleTimeout = std::chrono::seconds(parseNumber(it->second, "--idle-timeout", 1, 3600));
    // One option sets two separate limits, one for the headers and one for the body. With a value
    // of 10, a request may take up to 10 seconds for each part.
    if (auto it = opts.find("--request-timeout"); it != opts.end()) {
        cfg.headerTimeout = std::chrono::seconds(parseNumber(it->second, "--request-timeout", 1, 3600));
        cfg.bodyTimeout = cfg.headerTimeout;
    }
    // Parsing and socket work is light next to database work: one IO thread per four workers.
    cfg.ioThreads = std::clamp(threads / 2, 1u, 4u);
    if (auto it = opts.find("--io-threads"); it != opts.end())
        cfg.ioThreads = static_cast<unsigned>(parseNumber(it->second, "--io-threads", 1, 64));
    if (auto it = opts.find("--body-budget"); it != opts.end())
        cfg.bodyBudget = parseNumber(it->second, "--body-budget", 1, 1ull << 40);
    if (auto it = opts.find("--tls-cert"); it != opts.end())
        cfg.tlsCert = it->second;
    if (auto it = opts.find("--tls-key"); it != opts.end())
        cfg.tlsKey = it->second;
    if (auto it = opts.find("--shutdown-grace"); it != opts.end())
        cfg.shutdownGrace = std::chrono::seconds(parseNumber(it->second, "--shutdown-grace", 0, 3600));
    // Gives the option's value, entered in whole seconds, as milliseconds, or `value` when the
    // option is absent: "--call-timeout 5" gives 5000 ms. The explicit milliseconds conversion is
    // needed because both returns of the lambda must have the same type.
    const auto seconds = [&](const char* option, std::chrono::milliseconds value, unsigned long long min) {
        if (auto it = opts.find(option); it != opts.end())
            return std::chrono::milliseconds(
                std::chrono::seconds(parseNumber(it->second, option, min, 3600)));
        return value;
    };
    server::ServiceConfig service_cfg;
    service_cfg.callTimeout = seconds("--call-timeout", service_cfg.callTimeout, 1);
    service_cfg.healthTimeout = seconds("--health-timeout", service_cfg.healthTimeout, 1);
    if (auto it = opts.find("--max-log-changes"); it != opts.end())
        service_cfg.maxLogChanges = parseNumber(it->second, "--max-log-changes", 1, 20'000'000);
    db::SessionOptions dbOptions;
    // Must follow the reading of --call-timeout above, so that the database's own statement limit
    // equals the time allowed for a whole call.
    dbOptions.statementTimeout = service_cfg.callTimeout;
    dbOptions.connectTimeout = seconds("--db-connect-timeout", dbOptions.connectTimeout, 1);
    dbOptions.busyTimeout = seconds("--db-busy-timeout", dbOptions.busyTimeout, 0);
    // The helper works in milliseconds, so the setting is widened going in and cut back to whole
    // seconds coming out; 15 s becomes 15000 ms and then 15 s again.
    dbOptions.keepalive = std::chrono::duration_cast<std::chrono::seconds>(
        seconds("--db-keepalive", std::chrono::milliseconds(dbOptions.keepalive), 1));
    // Stays without a value when no token file is given, and the service then asks for no token.
    std::optional<server::TokenMap> tokens;
    std::string tokenFile;
    if (auto it = opts.find("--token-file"); it != opts.end()) {
        tokenFile = it->second;
        // At startup an unreadable or malformed token file throws and ends the command. A later
        // reload is gentler: it keeps the tokens already in force.
        tokens = server::readTokenFile(tokenFile);
    }

    // Declared outside the block because it is needed after the checking session is gone. The
    // block's end closes that session before the worker pools are created.
    std::optional<db::Kind> kind;
    {
        // Refuse to serve a database this server cannot use, before listening.
        auto session = openDatabase(url, dbOptions);
        server::checkSchema(*session);
        try {
            session->checkWritable();
        } catch (const db::Error& e) {
            throw ds::Error("O banco de dados " + db::redactUrl(url) + " não pode ser gravado: " + e.what()
                            + " Libere a gravação (permissões do arquivo e da pasta, modo somente leitura) e "
                              "inicie o servidor de novo.");
        }
        // Taken from the open session rather than worked out again from the URL; it decides below
        // whether a writer lane is needed.
        kind = session->kind();
    }

    // The service keeps references to the registry and the pool and a plain pointer to the writer.
    // Declaring them before it means they are destroyed after it, so this order must be kept.
    server::Registry registry;
    server::registerObjects(registry);
    server::WorkerPool pool(url, threads, dbOptions);
    // SQLite takes one writer at a time: stores queue on a lane of their own.
    std::unique_ptr<server::WorkerPool> writer;
    // For other databases `writer` stays null, and the service runs storing methods on the common
    // pool.
    if (kind == db::Kind::SQLite)
        writer = std::make_unique<server::WorkerPool>(url, 1, dbOptions);
    // `tokens` is moved from here and must not be consulted afterwards; the startup message looks
    // at the options instead. The service only borrows the writer, which stays owned by this
    // function.
    server::RpcService service(registry, pool, std::move(tokens), service_cfg, writer.get());
    // Set before cfg is handed to the server. The path is captured by value and the service by
    // reference, which holds because the service is declared before the server and so outlives it.
    if (!tokenFile.empty())
        cfg.onHangup = [&service, tokenFile] { service.reloadTokens(tokenFile); };
    server::HttpServer http(cfg, service);
    // Listening comes before the message so that boundPort() can report the port really in use,
    // also when port 0 was asked for.
    http.listen();
    std::fprintf(stderr, "appserver: atendendo em %s:%u (banco %s, %u threads%s%s)\n", cfg.address.c_str(),
                 static_cast<unsigned>(http.boundPort()), db::redactUrl(url).c_str(), threads,
                 opts.count("--token-file") ? ", com token" : "", cfg.tlsCert.empty() ? "" : ", TLS");
    http.run();
    // Runs what is still queued and joins the threads. This has to happen before cancelledCalls()
    // is read below, as jobs finishing late may still add to that count.
    pool.stop();
    if (writer)
        writer->stop();
    // A count above zero changes the exit code to 3, so a supervising script can tell a shutdown
    // that cut calls short from one where they all completed.
    if (const std::size_t cancelled = service.cancelledCalls()) {
        std::fprintf(stderr,
                     "appserver: encerrado após o prazo de encerramento; %zu chamada(s) cancelada(s) e "
                     "desfeita(s).\n",
                     cancelled);
        return 3;
    }
    std::fprintf(stderr, "appserver: encerrado.\n");
    return 0;
}

}  // namespace

// Picks the command and is the one place where exceptions become messages and exit codes.
// Requested help goes to stdout with code 0; a missing command prints the same text to stderr with
// code 2.
int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);  // a closed peer or log pipe is an error code, not a kill
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A copy, not a reference, because the next line erases that element to leave only the
    // command's options in `args`.
    const std::string command = args.front();
    args.erase(args.begin());
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Looked for anywhere after the command and before any parsing, so help is shown even when
        // the other options are incomplete or wrong.
        if (std::find(args.begin(), args.end(), "--help") != args.end()) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (command == "init")
            return runInit(args);
        if (command == "serve")
            return runServe(args);
        if (command == "backup")
            return runBackup(args);
        if (command == "purge-history")
            return runPurgeHistory(args);
        // Thrown rather than printed here, so an unknown command takes the same path as other
        // usage errors: message, usage text, exit code 2.
        throw UsageError{"comando desconhecido: " + command};
    } catch (const UsageError& e) {
        std::fprintf(stderr, "appserver: %s\n\n%s", e.message.c_str(), kUsage);
        return 2;
    } catch (const std::exception& e) {
        // Failures of the work itself, such as an unreachable database, print only their message;
        // the usage text would not help with them.
        std::fprintf(stderr, "appserver: %s\n", e.what());
        return 1;
    }
}
