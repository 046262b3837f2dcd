// The client's HTTP answer reader on one small answer (a one-row packet of 12 fields, the size
// of a GetVCdCliProduto answer): content-length and chunked, arriving whole and in two reads.
// The figure is the parser's share of a small call's round trip (see bench_rpc_latency).

#include "wire/http_answer.h"
#include "wire/packet_codec.h"
#include "wire/rpc.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string smallBody()
{
    std::vector<ds::FieldDesc> fields;
    std::vector<std::string> row;
    for (int i = 0; i < 12; ++i) {
        fields.push_back(ds::FieldDesc{"CAMPO" + std::to_string(i), ds::FieldType::String, 40});
        row.push_back("VALOR DO CAMPO " + std::to_string(i));
    }
    const std::vector<std::string_view> values(row.begin(), row.end());
    ds::Table t(fields);
    t.appendRow(values);
    return wire::okBody(wire::encodePacket(t));
}

std::string answer(bool chunked)
{
    const std::string body = smallBody();
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nServer: appserver\r\n";
    if (!chunked)
        return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    out += "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 256) {
        const std::string part = body.substr(at, 256);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

void BM_ReadAnswer(benchmark::State& state)
{
    const std::string bytes = answer(state.range(0) != 0);
    const std::size_t split = state.range(1) != 0 ? bytes.size() / 2 : bytes.size();
    for (auto _ : state) {
        wire::HttpAnswerReader r;
        r.feed(std::string_view(bytes).substr(0, split));
        if (split < bytes.size())
            r.feed(std::string_view(bytes).substr(split));
        if (r.status() != 200)
            state.SkipWithError("answer not read");
        benchmark::DoNotOptimize(r.body().data());
    }
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
}

}  // namespace

BENCHMARK(BM_ReadAnswer)
    ->ArgNames({"chunked", "two_reads"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
