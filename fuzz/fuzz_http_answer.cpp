// Feeds one input, as the bytes of a connection up to its close, to the client's HTTP answer
// reader, once at once and once in uneven pieces, with the client's limits and with tight ones;
// an answer read whole then goes to the reply decoder as RpcClient::call hands it on.
// Checks: the two feedings agree (an answer in one is an answer in the other, with the same
// status, body and keep-alive, except where the head and line limits stop a split feeding at
// another point; which fault a refusal names may depend on how much of a broken answer was at
// hand), a body stays within its limit, a refusal says why. A failed check aborts.

#include "wire/http_answer.h"
#include "wire/rpc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using wire::HttpAnswerReader;
using Step = HttpAnswerReader::Step;
using Fault = HttpAnswerReader::Fault;

[[noreturn]] void mismatch(const char* what)
{
    std::fprintf(stderr, "http answer check failed: %s\n", what);
    std::abort();
}

struct Outcome {
    Step step = Step::NeedMore;
    Fault fault = Fault::None;
    int status = 0;
    std::string body;
    bool keepAlive = false;
};

// Pieces of 1 to 13 bytes, in a pattern set by the input's size.
Outcome read(std::string_view in, const wire::HttpAnswerLimits& limits, bool split)
{
    HttpAnswerReader r(limits);
    Step step = Step::NeedMore;
    for (std::size_t at = 0, i = 0; at < in.size(); ++i) {
        const std::size_t n = split ? 1 + (i * 7 + in.size()) % 13 : in.size();
        step = r.feed(in.substr(at, n));
        at += n;
    }
    if (step == Step::NeedMore)
        step = r.ended();
    if (step == Step::NeedMore)
        mismatch("no outcome after the end of the stream");
    if (step == Step::Failed && (r.fault() == Fault::None || r.faultDetail().empty()))
        mismatch("a refusal that does not say why");
    if (step == Step::Done && (r.fault() != Fault::None || r.body().size() > limits.maxBodyBytes))
        mismatch("an answer past its limit");
    if (step == Step::Done
        && (r.status() < 100 || r.status() > 999 || (r.status() < 200 && r.status() != 101)))
        mismatch("an interim or impossible status");
    return Outcome{step, r.fault(), r.status(), std::move(r.body()), r.keepAlive()};
}

bool limitFault(Fault f) { return f == Fault::HeaderTooLarge || f == Fault::LineTooLarge; }

void check(std::string_view in, const wire::HttpAnswerLimits& limits)
{
    const Outcome whole = read(in, limits, false);
    const Outcome split = read(in, limits, true);
    if (limitFault(whole.fault) || limitFault(split.fault))
        return;
    if (whole.step != split.step)
        mismatch("the outcome depends on how the bytes arrive");
    if (whole.step == Step::Done
        && (whole.status != split.status || whole.body != split.body || whole.keepAlive != split.keepAlive))
        mismatch("the answer depends on how the bytes arrive");
    if (whole.step == Step::Done && whole.body.size() <= 4096) {
        try {
            (void)wire::decodeReply(std::string(whole.body));  // taken over, as RpcClient::call does
        } catch (const wire::DecodeError&) {}
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    check(in, wire::HttpAnswerLimits{});
    wire::HttpAnswerLimits tight;
    tight.maxHeaderBytes = 64;
    tight.maxBodyBytes = 16;
    check(in, tight);
    return 0;
}
