/*
 * Fills an empty database with made-up clients, products and their associations, drawn from one
 * generator with a fixed seed. loadDemo checks the database, drops the secondary indexes (on
 * SQLite also the triggers of PRODUTOCLIENTE), loads the tables in order, makes indexes and
 * triggers again and commits. Rows go through a BulkWriter that Loader picks for the database: a
 * prepared INSERT on SQLite, COPY on PostgreSQL. The same Rng passes by reference through the
 * loaders that draw, so the number and order of draws are part of the data: one added draw changes
 * what follows it.
 */
#include "server/demo.h"

#include "server/schema.h"

// soci's SQLite header includes <sqlite3.h> inside namespace sqlite_api: the C API is used
// from there.
#include <soci/postgresql/soci-postgresql.h>
#include <soci/session.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace server {

namespace {

using namespace sqlite_api;

// ---- generator -----------------------------------------------------------------------------

// SplitMix64: small, fast and the same everywhere.
class Rng {
public:
    // The seed is the entire state, so a copy of an Rng goes on with the same numbers as the one
    // it was copied from; loadClientes relies on this to look ahead.
    explicit Rng(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        // The state only moves on by a fixed odd step, wrapping at 2^64, which visits each 64-bit
        // value before repeating. The shifts and multiplications scramble the returned value, not
        // the state.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n), n < 2^32.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32); }
    // Uses up one draw whatever the answer. percent(0) is false and percent(100) true, since
    // below(100) gives 0 to 99.
    bool percent(std::uint32_t p) { return below(100) < p; }
    template <class T, std::size_t N>
    const T& pick(const std::array<T, N>& a)
    {
        return a[below(N)];
    }
    template <class T>
    const T& pick(const std::vector<T>& v)
    {
        // The vector must have an element: for size 0 below gives 0, which is already past the
        // end.
        return v[below(static_cast<std::uint32_t>(v.size()))];
    }

private:
    std::uint64_t m_state;
};

constexpr std::uint64_t kSeed = 0x5058523035333030ull;  // fixed: the data set never changes

// Decimal text filled with zeros on the left, for n of zero or more. A longer number is not cut:
// pad(7, 4) is "0007" and pad(12345, 4) is "12345".
std::string pad(long long n, int width)
{
    std::string s = std::to_string(n);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, width - s.size(), '0');
    return s;
}

// At most `maxChars` UTF-8 characters of `s` (the columns are sized in characters).
std::string clip(std::string s, std::size_t maxChars)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so only the first byte of each
        // character is counted. The cut falls on the first byte of the character that is too many
        // and so splits none: "Maceió" takes 7 bytes, and clipped to 5 characters it becomes
        // "Macei".
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == maxChars) {
                s.resize(i);
                break;
            }
            ++chars;
        }
    }
    // A cut just after a space would leave it hanging at the end; spaces at the end of uncut text
    // go as well.
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Check digits of CNPJ (12 digits in) and CPF (9 digits in).
std::string withCnpjDigits(std::string base12)
{
    // Each check digit is a weighted sum modulo 11: a remainder below 2 gives 0, another gives 11
    // minus it. The second sum takes in the first digit, hence 13 weights. For 135792460001 the
    // first sum is 209, remainder 0, digit 0; the second is 175, remainder 10, digit 1, so the
    // number ends in 01.
    static const int w1[12] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    static const int w2[13] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    int s = 0;
    for (int i = 0; i < 12; ++i)
        s += (base12[i] - '0') * w1[i];
    int d1 = s % 11 < 2 ? 0 : 11 - s % 11;
    base12.push_back(static_cast<char>('0' + d1));
    s = 0;
    for (int i = 0; i < 13; ++i)
        s += (base12[i] - '0') * w2[i];
    int d2 = s % 11 < 2 ? 0 : 11 - s % 11;
    base12.push_back(static_cast<char>('0' + d2));
    return base12;
}

std::string withCpfDigits(std::string base9)
{
    // The weights run from 10 down to 2, then from 11 down to 2 with the first check digit
    // included. Multiplying by 10 before taking modulo 11 stands in for subtracting from 11, and
    // the final % 10 turns 10 into 0. For 123456789 the sums are 210 and 255: 2100 % 11 is 10, so
    // 0, and 2550 % 11 is 9, giving 12345678909.
    int s = 0;
    for (int i = 0; i < 9; ++i)
        s += (base9[i] - '0') * (10 - i);
    int d1 = (s * 10) % 11 % 10;
    base9.push_back(static_cast<char>('0' + d1));
    s = 0;
    for (int i = 0; i < 10; ++i)
        s += (base9[i] - '0') * (11 - i);
    int d2 = (s * 10) % 11 % 10;
    base9.push_back(static_cast<char>('0' + d2));
    return base9;
}

// ISO date "YYYY-MM-DD" of `day`.
std::string isoDate(std::chrono::sys_days day)
{
    const std::chrono::year_month_day ymd{day};
    char buf[32];
    // Fixed widths with leading zeros, so that the text order of the dates is also their time
    // order.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

// ---- reference data ------------------------------------------------------------------------

struct Pais {
    const char* cd;
    const char* nm;
};
// drawClientes compares the code "1058" as text to tell Brazilian states from foreign ones, so a
// change here must be made there and in estados() too.
constexpr std::array<Pais, 7> kPaises{{
    {"1058", "Brasil"},
    {"0639", "Argentina"},
    {"5860", "Paraguai"},
    {"8451", "Uruguai"},
    {"1589", "Chile"},
    {"2496", "Estados Unidos"},
    {"6076", "Portugal"},
}};

// `sg` is unique only together with `pais`, which is why rows that refer to a state carry both.
// The place of a name in `municipios` gives its code, the first being 0001, so a reordering
// renumbers the municipalities.
struct Estado {
    const char* pais;
    const char* sg;
    const char* nm;
    int weight;  // share of the clients (Brazil: about the population in hundred thousands)
    std::vector<const char*> municipios;  // capital first
};

// Built once, on the first call, since the vectors inside rule out a constexpr array. Callers may
// keep references into it: the list is const and lives until the program ends. The order matters
// to pickEstado, which turns a number into a state by walking the list.
const std::vector<Estado>& estados()
{
    static const std::vector<Estado> e{
        {"1058", "AC", "Acre", 9, {"Rio Branco", "Cruzeiro do Sul", "Sena Madureira"}},
        {"1058", "AL", "Alagoas", 34, {"Maceió", "Arapiraca", "Palmeira dos Índios", "Penedo"}},
        {"1058", "AP", "Amapá", 9, {"Macapá", "Santana", "Laranjal do Jari"}},
        {"1058", "AM", "Amazonas", 43, {"Manaus", "Parintins", "Itacoatiara", "Manacapuru"}},
        {"1058",
         "BA",
         "Bahia",
         150,
         {"Salvador", "Feira de Santana", "Vitória da Conquista", "Ilhéus", "Juazeiro"}},
        {"1058", "CE", "Ceará", 92, {"Fortaleza", "Caucaia", "Juazeiro do Norte", "Sobral", "Crato"}},
        {"1058", "DF", "Distrito Federal", 31, {"Brasília"}},
        {"1058",
         "ES",
         "Espírito Santo",
         41,
         {"Vitória", "Vila Velha", "Serra", "Cariacica", "Cachoeiro de Itapemirim"}},
        {"1058", "GO", "Goiás", 71, {"Goiânia", "Aparecida de Goiânia", "Anápolis", "Rio Verde"}},
        {"1058", "MA", "Maranhão", 71, {"São Luís", "Imperatriz", "Caxias", "Timon"}},
        {"1058", "MT", "Mato Grosso", 36, {"Cuiabá", "Várzea Grande", "Rondonópolis", "Sinop"}},
        {"1058", "MS", "Mato Grosso do Sul", 28, {"Campo Grande", "Dourados", "Três Lagoas", "Corumbá"}},
        {"1058",
         "MG",
         "Minas Gerais",
         210,
         {"Belo Horizonte", "Uberlândia", "Contagem", "Juiz de Fora", "Betim", "Montes Claros"}},
        {"1058", "PA", "Pará", 87, {"Belém", "Ananindeua", "Santarém", "Marabá"}},
        {"1058", "PB", "Paraíba", 40, {"João Pessoa", "Campina Grande", "Santa Rita", "Patos"}},
        {"1058",
         "PR",
         "Paraná",
         115,
         {"Curitiba", "Londrina", "Maringá", "Ponta Grossa", "Cascavel", "Foz do Iguaçu"}},
        {"1058",
         "PE",
         "Pernambuco",
         96,
         {"Recife", "Jaboatão dos Guararapes", "Olinda", "Caruaru", "Petrolina"}},
        {"1058", "PI", "Piauí", 33, {"Teresina", "Parnaíba", "Picos"}},
        {"1058",
         "RJ",
         "Rio de Janeiro",
         173,
         {"Rio de Janeiro", "São Gonçalo", "Duque de Caxias", "Nova Iguaçu", "Niterói", "Petrópolis"}},
        {"1058", "RN", "Rio Grande do Norte", 35, {"Natal", "Mossoró", "Parnamirim", "Caicó"}},
        {"1058",
         "RS",
         "Rio Grande do Sul",
         114,
         {"Porto Alegre", "Caxias do Sul", "Pelotas", "Canoas", "Santa Maria", "Passo Fundo"}},
        {"1058", "RO", "Rondônia", 18, {"Porto Velho", "Ji-Paraná", "Ariquemes"}},
        {"1058", "RR", "Roraima", 6, {"Boa Vista", "Rorainópolis"}},
        {"1058",
         "SC",
         "Santa Catarina",
         76,
         {"Florianópolis", "Joinville", "Blumenau", "Chapecó", "Itajaí", "Criciúma"}},
        {"1058",
         "SP",
         "São Paulo",
         460,
         {"São Paulo", "Campinas", "Guarulhos", "Santos", "Ribeirão Preto", "Sorocaba", "São José dos Campos",
          "Bauru"}},
        {"1058", "SE", "Sergipe", 23, {"Aracaju", "Nossa Senhora do Socorro", "Lagarto"}},
        {"1058", "TO", "Tocantins", 16, {"Palmas", "Araguaína", "Gurupi"}},
        // Abroad: some abbreviations repeat Brazilian ones on purpose (BA, CE), as in real data.
        {"0639", "BA", "Buenos Aires", 4, {"Buenos Aires", "La Plata", "Mar del Plata"}},
        {"0639", "CB", "Córdoba", 2, {"Córdoba", "Villa María"}},
        {"5860", "AS", "Asunción", 2, {"Asunción"}},
        {"5860", "CE", "Central", 1, {"San Lorenzo", "Luque"}},
        {"8451", "MO", "Montevideo", 2, {"Montevideo"}},
        {"8451", "CA", "Canelones", 1, {"Las Piedras", "Ciudad de la Costa"}},
        {"1589", "RM", "Região Metropolitana", 2, {"Santiago", "Puente Alto"}},
        {"2496", "FL", "Flórida", 2, {"Miami", "Orlando"}},
        {"2496", "NY", "Nova York", 1, {"Nova York"}},
        {"6076", "LI", "Lisboa", 2, {"Lisboa", "Sintra", "Cascais"}},
        {"6076", "PO", "Porto", 1, {"Porto", "Vila Nova de Gaia"}},
    };
    return e;
}

struct Ramo {
    const char* arv;
    const char* ds;
};
// The position plus one becomes CDATIVCLI, and drawClientes draws its codes from the size of this
// array. New entries belong at the end if the existing numbers are to stay.
constexpr std::array<Ramo, 20> kRamos{{
    {"01.01", "Comércio varejista de alimentos"},
    {"01.02", "Supermercados e hipermercados"},
    {"01.03", "Farmácias e drogarias"},
    {"01.04", "Comércio de materiais de construção"},
    {"01.05", "Comércio de peças e acessórios para veículos"},
    {"02.01", "Comércio atacadista de alimentos"},
    {"02.02", "Comércio atacadista de produtos químicos"},
    {"03.01", "Indústria de alimentos e bebidas"},
    {"03.02", "Indústria metalúrgica"},
    {"03.03", "Indústria têxtil e de confecções"},
    {"03.04", "Indústria de móveis"},
    {"04.01", "Construção civil"},
    {"05.01", "Transporte rodoviário de cargas"},
    {"05.02", "Logística e armazenagem"},
    {"06.01", "Serviços de tecnologia da informação"},
    {"06.02", "Serviços contábeis"},
    {"06.03", "Clínicas e hospitais"},
    {"06.04", "Escolas e cursos"},
    {"07.01", "Restaurantes e bares"},
    {"08.01", "Agropecuária"},
}};

// One shape for the four code tables that follow, so that a single lambda in loadReference can
// write them by the names `cd` and `text`.
struct CodeText {
    const char* cd;
    const char* text;
};
constexpr std::array<CodeText, 8> kSegmentos{{
    {"VAR", "Varejo"},
    {"ATA", "Atacado e distribuição"},
    {"IND", "Indústria"},
    {"SER", "Serviços"},
    {"GOV", "Setor público"},
    {"AGR", "Agronegócio"},
    {"SAU", "Saúde"},
    {"EDU", "Educação"},
}};
constexpr std::array<CodeText, 8> kOrigens{{
    {"IND", "Indicação de cliente"},
    {"FEI", "Feira comercial"},
    {"SIT", "Site da empresa"},
    {"RED", "Redes sociais"},
    {"VIS", "Visita de vendedor"},
    {"REV", "Anúncio em revista"},
    {"TEL", "Telemarketing"},
    {"BUS", "Busca na internet"},
}};
constexpr std::array<CodeText, 5> kQualificacoes{{
    {"A", "Cliente estratégico"},
    {"B", "Cliente regular"},
    {"C", "Cliente ocasional"},
    {"D", "Cliente com crédito restrito"},
    {"P", "Em prospecção"},
}};
// The first entry must stay the head office: loadProdutos gives index 0 the higher share and uses
// it for products no branch has drawn.
constexpr std::array<CodeText, 5> kFiliais{{
    {"01", "Matriz - São Paulo"},
    {"02", "Filial Campinas"},
    {"03", "Filial Curitiba"},
    {"04", "Filial Belo Horizonte"},
    {"05", "Filial Recife"},
}};

// pick takes the array size as its range, so adding or moving a name changes the people drawn from
// the same seed, though not the number of draws.
constexpr std::array<const char*, 24> kNomes{{
    "Ana",     "Maria",   "Juliana", "Fernanda", "Patrícia", "Aline",   "Camila",  "Luciana",
    "Beatriz", "Mariana", "Adriana", "Letícia",  "José",     "João",    "Antônio", "Carlos",
    "Paulo",   "Pedro",   "Lucas",   "Marcos",   "Rafael",   "Rodrigo", "Eduardo", "Fernando",
}};
constexpr std::array<const char*, 24> kSobrenomes{{
    "Silva",  "Santos",    "Oliveira", "Souza",   "Rodrigues", "Ferreira", "Alves",      "Pereira",
    "Lima",   "Gomes",     "Costa",    "Ribeiro", "Martins",   "Carvalho", "Almeida",    "Lopes",
    "Soares", "Fernandes", "Vieira",   "Barbosa", "Rocha",     "Dias",     "Nascimento", "Moreira",
}};
// Joined with a brand from kMarcas to form a company's trade name, such as "Padaria Progresso".
constexpr std::array<const char*, 20> kTipos{{
    "Mercado",       "Padaria",       "Farmácia",     "Auto Peças",     "Materiais de Construção",
    "Distribuidora", "Supermercado",  "Restaurante",  "Transportadora", "Metalúrgica",
    "Confecções",    "Móveis",        "Construtora",  "Clínica",        "Escola",
    "Informática",   "Contabilidade", "Agropecuária", "Atacadão",       "Drogaria",
}};
constexpr std::array<const char*, 24> kMarcas{{
    "Bom Preço", "Progresso",    "Aliança",   "Estrela",     "Central",   "Vitória",
    "Boa Vista", "Nova Era",     "São Jorge", "Santa Luzia", "Primavera", "Horizonte",
    "Planalto",  "Ipê",          "Pioneira",  "Avenida",     "Do Vale",   "Litoral",
    "Serrana",   "Bandeirantes", "Paulista",  "Real",        "Triunfo",   "Sol Nascente",
}};
// Legal endings for Brazilian companies; clients from abroad take theirs from kSufixosExterior.
constexpr std::array<const char*, 6> kSufixosJur{{
    "Ltda",
    "Ltda ME",
    "EIRELI",
    "S.A.",
    "Comércio Ltda",
    "Indústria e Comércio Ltda",
}};

constexpr std::array<const char*, 4> kExterior{{"Import", "Trading", "Group", "Export"}};
constexpr std::array<const char*, 3> kSufixosExterior{{"Inc.", "S.R.L.", "Lda."}};

// Any item may be combined with any variant of its own family, but not of another, which keeps
// sizes and units plausible. The positions of the family and the item become the first two parts
// of CDARVPROD.
struct Familia {
    const char* nome;
    std::vector<const char*> itens;
    std::vector<const char*> variantes;
};
// Ten families of 5 items and 6 variants, each combined with one of 8 lines, make 10 * 5 * 6 * 8 =
// 2400 names. Larger catalogues therefore repeat names, and only the codes tell the products
// apart.
const std::vector<Familia>& familias()
{
    static const std::vector<Familia> f{
        {"Fixação",
         {"Parafuso sextavado", "Parafuso Phillips", "Porca sextavada", "Arruela lisa", "Bucha de nylon"},
         {"M6", "M8", "M10", "1/4\"", "5/16\"", "3/8\""}},
        {"Ferramentas",
         {"Chave de fenda", "Martelo de unha", "Alicate universal", "Trena", "Serrote"},
         {"pequeno", "médio", "grande", "profissional", "8\"", "10\""}},
        {"Elétrica",
         {"Cabo flexível", "Disjuntor", "Tomada 2P+T", "Interruptor simples", "Lâmpada LED"},
         {"10A", "20A", "2,5 mm²", "4 mm²", "9W", "12W"}},
        {"Hidráulica",
         {"Tubo PVC", "Joelho 90°", "Registro de gaveta", "Torneira", "Luva soldável"},
         {"20 mm", "25 mm", "32 mm", "1/2\"", "3/4\"", "1\""}},
        {"Tintas",
         {"Tinta acrílica", "Esmalte sintético", "Verniz", "Massa corrida", "Selador"},
         {"branco 3,6 L", "branco 18 L", "preto 900 ml", "cinza 3,6 L", "incolor 900 ml", "areia 18 L"}},
        {"Alimentos",
         {"Arroz tipo 1", "Feijão carioca", "Açúcar refinado", "Café torrado", "Farinha de trigo"},
         {"1 kg", "2 kg", "5 kg", "500 g", "fardo 30 kg", "caixa 10 kg"}},
        {"Bebidas",
         {"Água mineral", "Refrigerante", "Suco de laranja", "Chá mate", "Isotônico"},
         {"500 ml", "1,5 L", "2 L", "lata 350 ml", "caixa 1 L", "fardo 12 un"}},
        {"Limpeza",
         {"Detergente", "Desinfetante", "Sabão em pó", "Água sanitária", "Esponja"},
         {"500 ml", "1 L", "2 L", "5 L", "1 kg", "pacote 3 un"}},
        {"Informática",
         {"Mouse óptico", "Teclado USB", "Monitor", "Cabo HDMI", "Pen drive"},
         {"preto", "sem fio", "24\"", "1,8 m", "32 GB", "64 GB"}},
        {"Escritório",
         {"Papel A4", "Caneta esferográfica", "Grampeador", "Pasta suspensa", "Envelope"},
         {"resma 500 fl", "azul cx 50", "26/6", "kraft", "ofício", "cx 100"}},
    };
    return f;
}
constexpr std::array<const char*, 8> kLinhas{{
    "Econômica",
    "Standard",
    "Premium",
    "Profissional",
    "Industrial",
    "Max",
    "Plus",
    "Eco",
}};

// ---- bulk writers --------------------------------------------------------------------------

using Cell = std::optional<std::string_view>;

// One writer loads one table: call row for each row, with the cells in the order of the columns
// given at opening, then finish once. The cells are views, and both writers are done with them
// when row returns, so callers may pass local strings. An empty optional is written as NULL.
class BulkWriter {
public:
    virtual ~BulkWriter() = default;
    virtual void row(std::span<const Cell> cells) = 0;
    void row(std::initializer_list<Cell> cells) { row(std::span<const Cell>(cells.begin(), cells.size())); }
    virtual void finish() = 0;
};

class SqliteBulk : public BulkWriter {
public:
    // Prepares the INSERT once for all the rows: for FILIAL it reads "INSERT INTO FILIAL
    // (CDFILIAL, NMFILIAL) VALUES (?, ?)". Table and column names are pasted in as they are, so
    // they must come from the code.
    SqliteBulk(sqlite3* db, const std::string& table, const std::vector<std::string>& columns) : m_db(db)
    {
        std::string sql = "INSERT INTO " + table + " (";
        std::string marks;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            sql += (i ? ", " : "") + columns[i];
            marks += i ? ", ?" : "?";
        }
        sql += ") VALUES (" + marks + ")";
        check(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &m_stmt, nullptr));
    }
    ~SqliteBulk() override { sqlite3_finalize(m_stmt); }
    void row(std::span<const Cell> cells) override
    {
        // SQLite numbers its parameters from 1.
        int i = 1;
        for (const auto& c : cells) {
            // SQLITE_STATIC spares a copy of the text and in return needs it to live until the
            // step below, which runs before row returns.
            if (c)
                check(sqlite3_bind_text(m_stmt, i, c->data(), static_cast<int>(c->size()), SQLITE_STATIC));
            else
                check(sqlite3_bind_null(m_stmt, i));
            ++i;
        }
        int rc = sqlite3_step(m_stmt);
        if (rc != SQLITE_DONE)
            check(rc);
        // A statement must be reset before it can be bound again. The old bindings remain, so each
        // row has to supply a cell for every column.
        sqlite3_reset(m_stmt);
    }
    // Nothing is held back here: each row was inserted by its own step.
    void finish() override {}

private:
    void check(int rc)
    {
        // Accepts the codes of a successful prepare or bind as well as those of a step, so that
        // one check serves them all.
        if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
            throw db::Error(std::string("Falha ao carregar os dados de demonstração: ")
                            + sqlite3_errmsg(m_db));
    }
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// COPY ... FROM STDIN in text format, sent in chunks.
class PgBulk : public BulkWriter {
public:
    // Puts the connection into copy mode, where it takes no other statement until the copy has
    // ended. A writer must therefore be finished before the next one is opened on the same
    // session.
    PgBulk(PGconn* conn, const std::string& table, const std::vector<std::string>& columns) : m_conn(conn)
    {
        std::string sql = "COPY " + table + " (";
        for (std::size_t i = 0; i < columns.size(); ++i)
            sql += (i ? ", " : "") + columns[i];
        sql += ") FROM STDIN";
        PGresult* r = PQexec(m_conn, sql.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COPY_IN;
        std::string err = PQerrorMessage(m_conn);
        PQclear(r);
        if (!ok)
            throw db::Error("Falha ao carregar os dados de demonstração: " + err);
        m_buf.reserve(1 << 20);
    }
    // Reached without finish when something threw between the rows. Ending the copy with an error
    // text makes the server reject it, and reading the results until there are none takes the
    // connection out of copy mode so that it can run statements again.
    ~PgBulk() override
    {
        if (!m_done) {
            PQputCopyEnd(m_conn, "abandoned");
            while (PGresult* r = PQgetResult(m_conn))
                PQclear(r);
        }
    }
    void row(std::span<const Cell> cells) override
    {
        bool first = true;
        for (const auto& c : cells) {
            if (!first)
                m_buf.push_back('\t');
            first = false;
            if (!c) {
                // In COPY's text format an unescaped \N is NULL, while an empty field is an empty
                // string.
                m_buf += "\\N";
                continue;
            }
            for (char ch : *c) {
                // Tab separates columns, a line break separates rows and the backslash starts an
                // escape, so inside a value each must be escaped or the row would be split
                // wrongly. UTF-8 bytes and quotes pass unchanged.
                switch (ch) {
                case '\\': m_buf += "\\\\"; break;
                case '\t': m_buf += "\\t"; break;
                case '\n': m_buf += "\\n"; break;
                case '\r': m_buf += "\\r"; break;
                default: m_buf.push_back(ch);
                }
            }
        }
        m_buf.push_back('\n');
        // Sends at 1,048,576 - 4,096 = 1,044,480 bytes. The margin lets a row of up to 4 KiB still
        // fit in the space reserved by the constructor.
        if (m_buf.size() > (1u << 20) - 4096)
            flush();
    }
    void finish() override
    {
        flush();
        // Set before the copy is ended, so that the destructor does not try to end it a second
        // time if something below throws.
        m_done = true;
        if (PQputCopyEnd(m_conn, nullptr) != 1)
            fail();
        bool ok = true;
        std::string err;
        // The server's verdict on the rows comes only here, so bad data may show up long after the
        // row call that sent it. The loop has to run until there is no result left, even after an
        // error, before the connection takes the next command.
        while (PGresult* r = PQgetResult(m_conn)) {
            if (PQresultStatus(r) != PGRES_COMMAND_OK) {
                ok = false;
                err = PQresultErrorMessage(r);
            }
            PQclear(r);
        }
        if (!ok)
            throw db::Error("Falha ao carregar os dados de demonstração: " + err);
    }

private:
    void flush()
    {
        if (m_buf.empty())
            return;
        if (PQputCopyData(m_conn, m_buf.data(), static_cast<int>(m_buf.size())) != 1)
            fail();
        // Emptied only after libpq has accepted the data; the memory is kept for the next chunk.
        m_buf.clear();
    }
    [[noreturn]] void fail()
    {
        throw db::Error(std::string("Falha ao carregar os dados de demonstração: ") + PQerrorMessage(m_conn));
    }
    PGconn* m_conn;
    std::string m_buf;
    bool m_done = false;
};

class Loader {
public:
    explicit Loader(db::Session& s) : m_session(s) {}
    // Writes through the session's own native connection, so the rows belong to the transaction
    // open on it. The casts hold only because kind() tells which backend is behind the session;
    // another kind of database would need its own branch here.
    std::unique_ptr<BulkWriter> open(const std::string& table, const std::vector<std::string>& columns)
    {
        auto* backend = m_session.native().get_backend();
        if (m_session.kind() == db::Kind::PostgreSQL)
            return std::make_unique<PgBulk>(static_cast<soci::postgresql_session_backend*>(backend)->conn_,
                                            table, columns);
        return std::make_unique<SqliteBulk>(static_cast<soci::sqlite3_session_backend*>(backend)->conn_,
                                            table, columns);
    }

private:
    db::Session& m_session;
};

// ---- the data set --------------------------------------------------------------------------

void loadReference(Loader& loader)
{
    // Countries go first, then states, then municipalities, each table after the one whose codes
    // it repeats. Nothing here uses the generator, so changes to this function shift no later
    // draw.
    auto pais = loader.open("PAIS", {"CDPAIS", "NMPAIS"});
    for (const auto& p : kPaises)
        pais->row({p.cd, p.nm});
    pais->finish();

    auto est = loader.open("ESTADO", {"CDPAIS", "SGESTADO", "NMESTADO"});
    for (const auto& e : estados())
        est->row({e.pais, e.sg, e.nm});
    est->finish();

    auto mun = loader.open("MUNICIPIO", {"CDPAIS", "SGESTADO", "CDMUNICIPIO", "NMMUNICIPIO"});
    for (const auto& e : estados())
        for (std::size_t i = 0; i < e.municipios.size(); ++i) {
            // Numbering starts again at 0001 in each state. drawClientes works out the same code
            // from the index and does not look it up, so the two must agree.
            auto cd = pad(static_cast<long long>(i + 1), 4);
            mun->row({e.pais, e.sg, cd, e.municipios[i]});
        }
    mun->finish();

    auto ramo = loader.open("ATIVCLIENTE", {"CDATIVCLI", "CDARVATIVCLI", "DSATIVCLI"});
    for (std::size_t i = 0; i < kRamos.size(); ++i) {
        // Codes 1 to 20 without leading zeros, the same form drawClientes writes for a client.
        auto cd = std::to_string(i + 1);
        ramo->row({cd, kRamos[i].arv, kRamos[i].ds});
    }
    ramo->finish();

    // Opens, fills and finishes its writer within one call, so the four tables below never have
    // two copies open at once.
    auto list = [&](const char* table, const char* c1, const char* c2, const auto& items) {
        auto w = loader.open(table, {c1, c2});
        for (const auto& it : items)
            w->row({it.cd, it.text});
        w->finish();
    };
    list("SEGMERCADO", "CDSEGMER", "DSSEGMER", kSegmentos);
    list("MODODIVULG", "CDMODODIVULG", "NMMODODIVULG", kOrigens);
    list("QUALIFICACAO", "CDQUALIF", "DSQUALIF", kQualificacoes);
    list("FILIAL", "CDFILIAL", "NMFILIAL", kFiliais);
}

// Used both to write the operators and to draw one for a client, so a drawn code is one that was
// loaded.
constexpr int kOperadores = 30;

// Index 0 gives "OP001" and index 29 gives "OP030".
std::string operadorCode(int i) { return "OP" + pad(i + 1, 3); }

void loadOperadores(Loader& loader, Rng& rng)
{
    auto w = loader.open("OPERADOR", {"CDOPERADOR", "NMOPERADOR"});
    for (int i = 0; i < kOperadores; ++i) {
        std::string nome =
            std::string(rng.pick(kNomes)) + " " + rng.pick(kSobrenomes) + " " + rng.pick(kSobrenomes);
        w->row({operadorCode(i), clip(nome, 50)});
    }
    w->finish();
}

// Turns the zero-based index into the key, 0 into "000001". The associations are drawn as indexes
// and pass through here too, so both tables get the same codes.
std::string produtoCode(int i) { return pad(i + 1, 6); }

void loadProdutos(Loader& loader, Rng& rng, int count)
{
    const auto& fam = familias();
    auto prod = loader.open("PRODUTO", {"CDPRODUTO", "CDARVPROD", "NMPRODUTO"});
    for (int i = 0; i < count; ++i) {
        // The family comes first because the item and the variant are then drawn from that
        // family's own lists.
        const std::uint32_t f = rng.below(static_cast<std::uint32_t>(fam.size()));
        const std::uint32_t item = rng.below(static_cast<std::uint32_t>(fam[f].itens.size()));
        std::string nome =
            std::string(fam[f].itens[item]) + " " + rng.pick(fam[f].variantes) + " " + rng.pick(kLinhas);
        // Family, item and a running number: unique and readable ("03.02.00017").
        std::string arv = pad(f + 1, 2) + "." + pad(item + 1, 2) + "." + pad(i + 1, 5);
        const std::string cd = produtoCode(i);
        prod->row({cd, arv, clip(nome, 50)});
    }
    prod->finish();
    // Branches: the head office offers most products, each branch about four in ten; every
    // product is offered somewhere. (One bulk load at a time: PostgreSQL runs one COPY per
    // connection.)
    auto filial = loader.open("PRODUTOFILIAL", {"CDFILIAL", "CDPRODUTO"});
    for (int i = 0; i < count; ++i) {
        const std::string cd = produtoCode(i);
        bool any = false;
        for (std::size_t b = 0; b < kFiliais.size(); ++b) {
            // Each branch is drawn on its own, so a product may be offered in several of them.
            if (rng.percent(b == 0 ? 80 : 40)) {
                filial->row({kFiliais[b].cd, cd});
                any = true;
            }
        }
        // All five draws fail for 0.2 * 0.6^4 = 0.026 of the products, about 26 in a thousand;
        // those go to the head office.
        if (!any)
            filial->row({kFiliais[0].cd, cd});
    }
    filial->finish();
}

// Eight digits, so the text order of the codes is the drawing order: index 0 is "00000001".
std::string clienteCode(long long i) { return pad(i + 1, 8); }

// The clients' rows, drawn from `rng` in code order: emit(i, cells), the cells in the order of
// the CLIENTE columns loadClientes names but QTPRODUTOS.
template <class Emit>
void drawClientes(Rng& rng, long long count, Emit&& emit)
{
    const auto& est = estados();
    // Brazilian and foreign states are kept as two lists with their own weight totals, because the
    // type of client decides which list is drawn from. The totals are 2117 and 20, so São Paulo
    // gets 460 / 2117, about 22% of the Brazilian clients.
    std::vector<std::size_t> brasil, exterior;
    int weightBr = 0, weightEx = 0;
    for (std::size_t i = 0; i < est.size(); ++i) {
        if (std::string_view(est[i].pais) == "1058") {
            brasil.push_back(i);
            weightBr += est[i].weight;
        } else {
            exterior.push_back(i);
            weightEx += est[i].weight;
        }
    }
    // Draws a number below the total and walks the list, taking off each weight until the number
    // fits. In Brazil 40 is not below Acre's 9, leaves 31, and 31 is below 34, so it gives
    // Alagoas. `total` must be the sum of the weights in `among`.
    auto pickEstado = [&](const std::vector<std::size_t>& among, int total) -> const Estado& {
        int r = static_cast<int>(rng.below(static_cast<std::uint32_t>(total)));
        for (auto i : among) {
            if (r < est[i].weight)
                return est[i];
            r -= est[i].weight;
        }
        return est[among.back()];
    };

    // Client since: a day of the twenty years from 2005-01-01.
    constexpr std::chrono::sys_days kDesde = std::chrono::year{2005} / std::chrono::January / 1;
    constexpr auto kDias = static_cast<std::uint32_t>(
        (std::chrono::sys_days{std::chrono::year{2025} / std::chrono::January / 1} - kDesde).count());
    static_assert(kDias == 7305);  // the draws below, and so the demo data, depend on it
    for (long long i = 0; i < count; ++i) {
        // One draw settles the type: 0 to 79 is a company, 80 to 96 a person and 97 to 99 a client
        // from abroad, or 80%, 17% and 3%.
        const std::uint32_t tipoSorte = rng.below(100);
        std::string tipo, nr, fant, razao;
        const Estado* e;
        if (tipoSorte < 80) {
            tipo = "J";
            // A bijection of the index modulo 10^8 keeps every CNPJ root distinct.
            long long root = (i * 48271 + 13579246) % 100000000;
            // Eight digits of root, four of branch and two check digits. The roots stay distinct
            // because 48271 shares no factor with 10^8; index 0 has the root 13579246.
            nr = withCnpjDigits(pad(root, 8) + (rng.percent(90) ? "0001" : "0002"));
            std::string marca = rng.pick(kMarcas);
            fant = std::string(rng.pick(kTipos)) + " " + marca;
            // Half of the companies are named after two partners, which has no link to the trade
            // name; the other half add a legal ending to the trade name.
            razao = rng.percent(50) ? std::string(rng.pick(kSobrenomes)) + " & " + rng.pick(kSobrenomes) + " "
                    + rng.pick(kSufixosJur)
                                    : fant + " " + rng.pick(kSufixosJur);
            e = &pickEstado(brasil, weightBr);
        } else if (tipoSorte < 97) {
            tipo = "F";
            // Again a multiplier with no common factor, here with 10^9, so the roots differ for
            // any count below that. Index 0 gives 123456789.
            long long root = (i * 7919 + 123456789) % 1000000000;
            nr = withCpfDigits(pad(root, 9));
            fant = std::string(rng.pick(kNomes)) + " " + rng.pick(kSobrenomes) + " " + rng.pick(kSobrenomes);
            razao = fant;
            e = &pickEstado(brasil, weightBr);
        } else {
            tipo = "E";
            // Twelve digits without check digits, unlike the two Brazilian kinds.
            nr = pad(static_cast<long long>(rng.next() % 1000000000000ull), 12);
            fant = std::string(rng.pick(kMarcas)) + " " + rng.pick(kExterior);
            razao = fant + " " + rng.pick(kSufixosExterior);
            e = &pickEstado(exterior, weightEx);
        }
        // The capital holds about a third of a state's clients.
        const std::size_t nMun = e->municipios.size();
        // With a single municipality the test stops before drawing, since the other branch would
        // give index 1, past the end. Otherwise the capital takes 35% and the rest share 65%
        // evenly: in São Paulo, with 8 names, about 9.3% each.
        const std::size_t mun =
            (nMun == 1 || rng.percent(35)) ? 0 : 1 + rng.below(static_cast<std::uint32_t>(nMun - 1));
        const std::string cdMun = pad(static_cast<long long>(mun + 1), 4);
        const std::string cd = clienteCode(i);
        // Drawn as 0 to 19 and moved up by one to match the numbers loadReference gave the table.
        const std::string ramo = std::to_string(rng.below(kRamos.size()) + 1);
        const char* seg = rng.pick(kSegmentos).cd;
        const char* ori = rng.pick(kOrigens).cd;
        const char* qua = rng.pick(kQualificacoes).cd;
        const bool semOperador = rng.percent(3);
        // The operator is drawn even when the client will have none, so the number of draws does
        // not depend on that choice.
        const std::string oper = operadorCode(static_cast<int>(rng.below(kOperadores)));
        const std::string desde = isoDate(kDesde + std::chrono::days{rng.below(kDias)});
        const char* ativo = rng.percent(5) ? "N" : "S";
        // Clipped only now, after the legal name has been built from the full trade name.
        fant = clip(fant, 50);
        razao = clip(razao, 50);
        // The cells point into the local strings above, so emit must use or copy them before it
        // returns. Their order has to match the column list in loadClientes, as nothing else ties
        // a value to its column. A client without an operator gets NULL.
        emit(i,
             {cd, fant, razao, nr, tipo, ativo, e->pais, e->sg, cdMun, ramo, seg, ori, qua,
              semOperador ? Cell{} : Cell{oper}, desde});
    }
}

// The associations, drawn from `rng`: emit(i, product index) for client i. About one client in
// eight has none, the others one to six products, drawn with a bias towards the first tenth of
// the catalogue (the best sellers).
template <class Emit>
void drawAssociacoes(Rng& rng, long long count, int produtos, Emit&& emit)
{
    const std::uint32_t nProd = static_cast<std::uint32_t>(produtos);
    // At least 1, so that a catalogue of fewer than ten products still has a best seller to draw.
    // With 500 products the first 50 form the group, and they receive 50% + 50% / 10 = 55% of the
    // draws.
    const std::uint32_t top = std::max<std::uint32_t>(1, nProd / 10);
    std::array<std::uint32_t, 6> chosen{};
    for (long long i = 0; i < count; ++i) {
        if (rng.percent(12))
            continue;
        // Never more than there are products: asking 3 products for 4 different ones would keep
        // the loop below running for ever. With no products k is 0 and nothing is emitted. The
        // upper limit of 6 is also the size of `chosen`.
        const std::uint32_t k = std::min<std::uint32_t>(1 + rng.below(6), nProd);
        std::uint32_t n = 0;
        // A product already chosen is thrown away and drawn again, so the pairs of a client are
        // distinct. The number of draws varies with the repeats, which is why a second pass must
        // start from exactly the same state.
        while (n < k) {
            const std::uint32_t p = rng.percent(50) ? rng.below(top) : rng.below(nProd);
            bool dup = false;
            for (std::uint32_t j = 0; j < n; ++j)
                dup = dup || chosen[j] == p;
            if (!dup)
                chosen[n++] = p;
        }
        for (std::uint32_t j = 0; j < n; ++j)
            emit(i, chosen[j]);
    }
}

// `withCounts`: the rows carry each client's number of products (QTPRODUTOS, kept on SQLite).
void loadClientes(Loader& loader, Rng& rng, int count, int produtos, bool withCounts)
{
    // The number of products of a client is decided by the associations drawn after the
    // clients: the clients are drawn once without a row to reach the generator's state the
    // associations start from, the associations counted from there, and then both drawn again
    // and written, the data the same as drawn without the counts.
    std::vector<std::uint8_t> qt;
    if (withCounts) {
        // A copy, so the look-ahead leaves `rng` where it was for the real pass.
        Rng ahead = rng;
        // The rows are dropped, but all the draws are made, and that is what brings `ahead` to the
        // right place.
        drawClientes(ahead, count, [](long long, std::initializer_list<Cell>) {});
        qt.resize(static_cast<std::size_t>(count));
        // Counts one for each pair, whatever the product. Six is the highest count, so a byte is
        // enough, and clients without a pair stay at 0.
        drawAssociacoes(ahead, count, produtos,
                        [&](long long i, std::uint32_t) { ++qt[static_cast<std::size_t>(i)]; });
    }

    // The same order as the cells drawClientes emits; a column added here needs its cell there.
    // QTPRODUTOS must come last because its value is put after those cells.
    std::vector<std::string> columns{"CDCLIENTE",    "NMFANTCLIE", "NMRAZSOCCLIE", "NRINSJURCLIE",
                                     "IDTPIJURCLIE", "IDCLIEATIV", "CDPAIS",       "SGESTADO",
                                     "CDMUNICIPIO",  "CDATIVCLI",  "CDSEGMER",     "CDMODODIVULG",
                                     "CDQUALIF",     "CDOPERADOR", "DTCLIEDESDE"};
    if (withCounts)
        columns.push_back("QTPRODUTOS");
    auto cli = loader.open("CLIENTE", columns);
    drawClientes(rng, count, [&](long long i, std::initializer_list<Cell> cells) {
        if (!withCounts)
            return cli->row(cells);
        // Kept in a named string because the cell below only points to its text, which must live
        // through the call to row.
        const std::string n = std::to_string(qt[static_cast<std::size_t>(i)]);
        // Room for the 15 drawn cells and the count. The test that follows keeps a longer list
        // from being copied past the end of the array.
        std::array<Cell, 16> row;
        if (cells.size() >= row.size())
            throw db::Error("Falha ao carregar os dados de demonstração: colunas demais.");
        std::copy(cells.begin(), cells.end(), row.begin());
        row[cells.size()] = n;
        cli->row(std::span<const Cell>(row.data(), cells.size() + 1));
    });
    cli->finish();

    auto assoc = loader.open("PRODUTOCLIENTE", {"CDCLIENTE", "CDPRODUTO"});
    // `rng` now stands where `ahead` stood after its pass over the clients, so these are the very
    // pairs that were counted. A draw added between the two loads would make QTPRODUTOS disagree
    // with the rows.
    drawAssociacoes(rng, count, produtos, [&](long long i, std::uint32_t p) {
        const std::string cd = clienteCode(i);
        const std::string pr = produtoCode(static_cast<int>(p));
        assoc->row({cd, pr});
    });
    assoc->finish();
}

}  // namespace

DemoSize demoSize(const std::string& name)
{
    // The names must match exactly: "Small" is refused like any unknown one.
    if (name == "small")
        return {1000, 500};
    if (name == "medium")
        return {100000, 10000};
    if (name == "large")
        return {1000000, 50000};
    throw ds::Error("Tamanho do conjunto de demonstração desconhecido: '" + name
                        + "' (use small, medium ou large).",
                    "bad_request");
}

// The name is resolved first, so an unknown size throws before the database is touched.
void loadDemo(db::Session& session, const std::string& size) { loadDemo(session, demoSize(size)); }

void loadDemo(db::Session& session, const DemoSize& size)
{
    checkSchema(session);
    // A single row in any of these four tables stops the load, before an index or a trigger has
    // been dropped. Other tables are not looked at.
    for (const char* table : {"CLIENTE", "PRODUTO", "PAIS", "OPERADOR"}) {
        auto any = session.queryValue(std::string("SELECT 1 FROM ") + table + " LIMIT 1");
        if (any)
            throw ds::Error("O banco de dados já tem dados; os dados de demonstração só são "
                            "carregados num banco vazio.",
                            "conflict");
    }
    // A negative cache_size counts KiB: 262144 KiB are 256 MiB. The setting belongs to the
    // connection and stays in force after the load.
    if (session.kind() == db::Kind::SQLite)
        session.execute("PRAGMA cache_size = -262144");

    // Building an index once over the full table costs less than updating it for each row. The
    // list holds both the names to drop and the statements that make the indexes again.
    const auto indexes = secondaryIndexes(session.kind());
    // Both databases accept the dropping and making of indexes inside a transaction, so these
    // changes become lasting together with the rows, at the commit.
    db::Transaction tx(session);
    for (const auto& ix : indexes)
        session.execute("DROP INDEX IF EXISTS " + ix.name);
    // SQLite: the clients are written with their number of products, so the triggers that keep
    // it are dropped while the associations are loaded and made again from their own
    // definitions, in the same transaction.
    const ds::Table triggers = session.kind() == db::Kind::SQLite
        ? session.queryTable("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND "
                             "tbl_name = 'PRODUTOCLIENTE' ORDER BY name")
        : ds::Table{};
    // The definitions were read before this and are the only copy left once the triggers are gone.
    // On PostgreSQL the table is empty and the loop does nothing.
    for (std::size_t r = 0; r < triggers.rowCount(); ++r)
        session.execute("DROP TRIGGER " + std::string(triggers.at(r, 0)));

    // A single generator serves the three loaders below in turn. Changing their order, or the
    // number of products, changes the clients drawn afterwards.
    Rng rng(kSeed);
    Loader loader(session);
    loadReference(loader);
    loadOperadores(loader, rng);
    loadProdutos(loader, rng, size.products);
    // Counts are written only on SQLite, the same condition under which the triggers were dropped.
    loadClientes(loader, rng, size.clients, size.products, session.kind() == db::Kind::SQLite);

    for (const auto& ix : indexes)
        session.execute(ix.createSql);
    // Column 1 holds the CREATE TRIGGER text as SQLite stored it. Run only after the associations
    // are in, or the triggers would add to counts that are already complete.
    for (std::size_t r = 0; r < triggers.rowCount(); ++r)
        session.execute(std::string(triggers.at(r, 1)));
    // Has to come before the last statement, because PostgreSQL refuses VACUUM inside a
    // transaction block.
    tx.commit();
    // PostgreSQL: VACUUM also marks the loaded pages all-visible, so that reads answered from an
    // index alone (the associations of a product, whether a client has any) visit no table page.
    session.execute(session.kind() == db::Kind::PostgreSQL ? "VACUUM (ANALYZE)" : "ANALYZE");
}

}  // namespace server
