// Encode and decode of a 1,000,000-row client list packet, against a plain memory copy of the
// same bytes in the same run, and the same decode through simdjson for comparison. Prints the
// ratios to the copy and the peak memory of decoding, loading and encoding relative to the
// packet's size. Goals: each ratio <= 15, memory <= 1.5x the packet.

#include "dataset/recordset.h"
#include "wire/packet_codec.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kRows = 1'000'000;

const std::vector<ds::FieldDesc>& clientFields()
{
    static const std::vector<ds::FieldDesc> f = {{"NRINSJURCLIE", ds::FieldType::String, 20},
                                                 {"CDCLIENTE", ds::FieldType::String, 21},
                                                 {"NMFANTCLIE", ds::FieldType::String, 50},
                                                 {"IDTPIJURCLIE", ds::FieldType::String, 1},
                                                 {"IDPOSSUI", ds::FieldType::String, 21}};
    return f;
}

// A CNPJ with valid check digits.
std::string cnpj(std::mt19937& rng)
{
    int d[14];
    std::uniform_int_distribution<int> digit(0, 9);
    for (int i = 0; i < 8; ++i)
        d[i] = digit(rng);
    d[8] = 0, d[9] = 0, d[10] = 0, d[11] = 1;
    auto check = [&](int n) {
        static const int w1[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
        static const int w2[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
        int s = 0;
        for (int i = 0; i < n; ++i)
            s += d[i] * (n == 12 ? w1[i] : w2[i]);
        const int r = s % 11;
        return r < 2 ? 0 : 11 - r;
    };
    d[12] = check(12);
    d[13] = check(13);
    std::string s(14, '0');
    for (int i = 0; i < 14; ++i)
        s[i] = char('0' + d[i]);
    return s;
}

std::string code7(std::mt19937& rng)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%07u", unsigned(rng() % 10'000'000));
    return buf;
}

const ds::Table& clientTable()
{
    static const ds::Table table = [] {
        static const char* kinds[] = {"Padaria",    "Açougue",       "Mercearia",
                                      "Farmácia",   "Distribuidora", "Lanchonete",
                                      "Papelaria",  "Confecções",    "Material de Construção",
                                      "Auto Peças", "Sorveteria",    "Óticas"};
        static const char* names[] = {"São João",      "Irmãos Peçanha",    "Boa Esperança", "Nossa Senhora",
                                      "Pão de Açúcar", "Três Corações",     "Araújo",        "Conceição",
                                      "Vitória",       "Estrela do Sertão", "Guaraná",       "Simões"};
        static const char* suffix[] = {" Ltda", " ME", " EIRELI", " S.A.", "", " & Cia"};
        std::mt19937 rng(20240531);
        ds::Table t(clientFields());
        t.reserve(kRows, kRows * 70);
        for (std::size_t i = 0; i < kRows; ++i) {
            const std::string ins = cnpj(rng);
            const std::string cd = code7(rng);
            const std::string nm =
                std::string(kinds[rng() % 12]) + " " + names[rng() % 12] + suffix[rng() % 6];
            const std::string ps = code7(rng);
            t.appendRow({ins, cd, nm, (i % 9) ? "J" : "F", ps});
        }
        return t;
    }();
    return table;
}

const std::string& clientPacket()
{
    static const std::string packet = wire::encodePacket(clientTable());
    return packet;
}

void BM_Memcpy(benchmark::State& state)
{
    const std::string& src = clientPacket();
    std::vector<char> dst(src.size());
    std::memset(dst.data(), 1, dst.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(src.size()));
}

void BM_Encode(benchmark::State& state)
{
    const ds::Table& table = clientTable();
    const std::size_t bytes = clientPacket().size();
    // The output buffer is reused, as the copy's destination is: both measure the work on
    // memory that is already mapped.
    std::string out;
    wire::encodePacket(table, out);
    for (auto _ : state) {
        out.clear();
        wire::encodePacket(table, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

ds::FieldType fieldType(std::string_view t)
{
    if (t == "string")
        return ds::FieldType::String;
    if (t == "date")
        return ds::FieldType::Date;
    if (t == "integer")
        return ds::FieldType::Integer;
    throw std::runtime_error("type");
}

// Sets the member `key` of a field description from `value` (On Demand or DOM).
template <class Value>
void setMember(ds::FieldDesc& d, std::string_view key, Value value)
{
    if (key == "name")
        d.name = std::string(std::string_view(value.get_string()));
    else if (key == "type")
        d.type = fieldType(value.get_string());
    else if (key == "size")
        d.size = int(std::int64_t(value.get_int64()));
    else
        throw std::runtime_error("key");
}

// Gives `table` its fields and room for the rows of a `bytes` long packet; returns the count.
std::size_t startRows(ds::Table& table, std::vector<ds::FieldDesc> fields, std::size_t bytes)
{
    const std::size_t cols = fields.size();
    table.setFields(std::move(fields));
    table.reserve(bytes / 64, bytes);
    return cols;
}

// Appends the rows of a simdjson list of rows (On Demand or DOM) to `table`, of `cols` values each.
template <class Rows>
void appendRows(ds::Table& table, std::size_t cols, Rows rows)
{
    std::vector<std::string_view> values(cols);
    for (auto row : rows) {
        std::size_t c = 0;
        for (auto v : row.get_array()) {
            if (c == cols)
                throw std::runtime_error("row");
            values[c++] = v.is_null() ? std::string_view() : std::string_view(v.get_string());
        }
        if (c != cols)
            throw std::runtime_error("row");
        table.appendRow(values);
    }
}

// The same packet decoded by simdjson (On Demand) into a ds::Table: fields, then rows of string
// values (null for an empty date or integer). Only what the comparison needs: it checks no
// limit and throws simdjson_error or std::runtime_error on anything it does not expect.
ds::Table decodeWithSimdjson(simdjson::ondemand::parser& parser, simdjson::padded_string_view json)
{
    simdjson::ondemand::document doc = parser.iterate(json);
    ds::Table table;
    std::size_t cols = 0;
    for (auto member : doc.get_object()) {
        const std::string_view key = member.unescaped_key();
        if (key == "fields") {
            std::vector<ds::FieldDesc> fields;
            for (auto f : member.value().get_array()) {
                ds::FieldDesc d;
                for (auto fm : f.get_object())
                    setMember(d, fm.unescaped_key(), fm.value());
                fields.push_back(std::move(d));
            }
            cols = startRows(table, std::move(fields), json.size());
        } else if (key == "rows") {
            appendRows(table, cols, simdjson::ondemand::array(member.value().get_array()));
        } else {
            throw std::runtime_error("key");
        }
    }
    return table;
}

// The same through simdjson's DOM parser, whose first stage picks the best kernel of the CPU at
// run time (On Demand uses the kernel the compiler flags allow: the portable one here).
ds::Table decodeWithSimdjsonDom(simdjson::dom::parser& parser, const simdjson::padded_string& json)
{
    const simdjson::dom::element doc = parser.parse(json);
    ds::Table table;
    std::size_t cols = 0;
    for (auto [key, value] : doc.get_object()) {
        if (key == "fields") {
            std::vector<ds::FieldDesc> fields;
            for (simdjson::dom::element f : value.get_array()) {
                ds::FieldDesc d;
                for (auto [k, v] : f.get_object())
                    setMember(d, k, v);
                fields.push_back(std::move(d));
            }
            cols = startRows(table, std::move(fields), json.size());
        } else if (key == "rows") {
            appendRows(table, cols, simdjson::dom::array(value.get_array()));
        } else {
            throw std::runtime_error("key");
        }
    }
    return table;
}

// Runs `decode(packet)` once per iteration.
template <class Decode>
void decodeLoop(benchmark::State& state, Decode decode)
{
    const std::string& packet = clientPacket();
    for (auto _ : state) {
        ds::Table t = decode(packet);
        benchmark::DoNotOptimize(&t);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(packet.size()));
}

void BM_Decode(benchmark::State& state)
{
    decodeLoop(state, [](const std::string& packet) { return wire::decodePacket(packet); });
}

void BM_DecodeSimdjsonDom(benchmark::State& state)
{
    const simdjson::padded_string padded(clientPacket());
    simdjson::dom::parser parser;
    decodeLoop(state, [&](const std::string&) { return decodeWithSimdjsonDom(parser, padded); });
}

// simdjson reads SIMDJSON_PADDING bytes past the text: with the room already there (a receive
// buffer made for it) ...
void BM_DecodeSimdjsonPadded(benchmark::State& state)
{
    const simdjson::padded_string padded(clientPacket());
    simdjson::ondemand::parser parser;
    decodeLoop(state, [&](const std::string&) { return decodeWithSimdjson(parser, padded); });
}

// ... and with the padded copy the received text needs otherwise.
void BM_DecodeSimdjsonCopy(benchmark::State& state)
{
    simdjson::ondemand::parser parser;
    decodeLoop(state, [&](const std::string& packet) {
        const simdjson::padded_string padded(packet);
        return decodeWithSimdjson(parser, padded);
    });
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeSimdjsonPadded)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeSimdjsonCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeSimdjsonDom)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the time per iteration of every run, to print the ratios at the end: the median when
// runs are repeated (--benchmark_repetitions), the one run otherwise.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median")
                    medians[name] = r.GetAdjustedRealTime();
            } else {
                single[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const
    {
        if (auto it = medians.find(name); it != medians.end())
            return it->second;
        auto it = single.find(name);
        return it == single.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> medians, single;
};

// Resident memory of this process in bytes.
std::size_t residentBytes()
{
    std::ifstream in("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * 4096;
}

// The peak of the resident memory since the last resetPeak(), in bytes (VmHWM).
std::size_t peakBytes()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Peak growth of the resident memory while `work` runs, in bytes; what `work` keeps counts too.
template <class Work>
std::size_t peakGrowth(Work work)
{
    resetPeak();
    const std::size_t before = residentBytes();
    work();
    const std::size_t peak = peakBytes();
    return peak > before ? peak - before : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string& packet = clientPacket();
    const double mb = double(packet.size());
    std::printf("packet: %zu rows, %.1f MB\n", clientTable().rowCount(), mb / 1e6);

    // Peak memory first, while nothing else has been allocated and freed: each run's peak growth
    // of the resident memory over what was there before it, the result it keeps included.
    ds::Table decoded;
    const std::size_t decodePeak = peakGrowth([&] { decoded = wire::decodePacket(packet); });
    ds::RecordSet set("cdsSeeClient");
    const std::size_t loadPeak = peakGrowth([&] { set.setData(std::move(decoded)); });
    std::string encoded;
    const std::size_t encodePeak = peakGrowth([&] { wire::encodePacket(clientTable(), encoded); });
    bool same = encoded == packet;
    std::string().swap(encoded);

    // The comparison holds only if simdjson's decoders give the very table ours gives.
    {
        const ds::Table ours = wire::decodePacket(packet);
        const simdjson::padded_string padded(packet);
        simdjson::ondemand::parser onDemand;
        simdjson::dom::parser dom;
        same = same && decodeWithSimdjson(onDemand, padded) == ours
            && decodeWithSimdjsonDom(dom, padded) == ours;
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double copy = reporter.time("BM_Memcpy");
    if (copy > 0) {
        std::printf("decode/memcpy: %.1fx (goal <= 15)\n", reporter.time("BM_Decode") / copy);
        std::printf("encode/memcpy: %.1fx (goal <= 15)\n", reporter.time("BM_Encode") / copy);
        for (const char* name : {"BM_DecodeSimdjsonPadded", "BM_DecodeSimdjsonCopy", "BM_DecodeSimdjsonDom"})
            if (const double t = reporter.time(name); t > 0)
                std::printf("%s/memcpy: %.1fx, %.2fx our decoder's time\n", name + 3, t / copy,
                            t / reporter.time("BM_Decode"));
    }
    std::printf("peak memory of decodePacket: %.1f MB = %.2fx packet (goal <= 1.5)\n", decodePeak / 1e6,
                decodePeak / mb);
    std::printf("peak memory of RecordSet::setData after it: %.1f MB = %.2fx packet, %d rows\n",
                loadPeak / 1e6, loadPeak / mb, set.recordCount());
    std::printf("peak memory of encodePacket: %.1f MB = %.2fx packet (goal <= 1.5)%s\n", encodePeak / 1e6,
                encodePeak / mb, same ? "" : "  A DECODED TABLE OR THE ENCODED TEXT DIFFERS");
    benchmark::Shutdown();
    return same ? 0 : 1;
}
