#pragma once
// HttpAnswerReader: one HTTP/1.1 answer (status, body, whether the connection stays usable),
// parsed from a connection's bytes as they arrive, in pieces of any size. Boost.Beast's
// response parser does the parsing (the head alone, then the body as it comes, into a
// std::string); this class owns the bytes not parsed yet and the limits. No sockets and no
// Qt: the caller reads, the reader parses.
//
// Use: per read, write up to n bytes into buffer(n) and call received(count) (or feed(bytes)
// with bytes already read); at the end of the stream call ended(). Each returns NeedMore until
// the answer is complete (Done) or refused (Failed); after Done or Failed the reader takes no
// more bytes (any byte given after Done only makes keepAlive() false). The body is complete
// only at Done; an answer without length or chunking is complete only at ended().
//
// Interim answers (1xx other than 101) are skipped; the answer returned is the next one. A
// status below 100 is refused before any body byte is read.
// Failed: fault() says what kind and faultDetail() is a Portuguese text naming it
// ("cabeçalho grande demais", "resposta grande demais", ...), for the caller to put in its
// message with the server's address.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace wire {

struct HttpAnswerLimits {
    std::uint32_t maxHeaderBytes = 64u << 10;               // status line and header fields
    std::uint64_t maxBodyBytes = std::uint64_t(512) << 20;  // body, however framed
};

class HttpAnswerReader {
public:
    enum class Step { NeedMore, Done, Failed };
    enum class Fault {
        None,
        HeaderTooLarge,  // the head grew past maxHeaderBytes
        LineTooLarge,    // a chunk-size line or the trailer grew past maxHeaderBytes
        BodyTooLarge,    // the body, declared or received, is past maxBodyBytes
        Malformed,       // not a well-formed HTTP/1.x answer
        ClosedEarly,     // the stream ended before the answer was complete
    };

    explicit HttpAnswerReader(const HttpAnswerLimits& limits = {});
    ~HttpAnswerReader();
    HttpAnswerReader(const HttpAnswerReader&) = delete;
    HttpAnswerReader& operator=(const HttpAnswerReader&) = delete;

    // Room for n received bytes, valid until the next call; received(count) then parses the
    // first `count` of them (count <= n).
    char* buffer(std::size_t n);
    Step received(std::size_t count);
    // Copies `bytes` in and parses them.
    Step feed(std::string_view bytes);
    // The stream ended: completes an answer delimited by the close, or fails with ClosedEarly.
    Step ended();

    // Valid at Done.
    int status() const noexcept { return m_status; }
    std::string& body() noexcept { return m_body; }
    // True when the connection can carry the next request: HTTP/1.1 without "Connection:
    // close" (or 1.0 with "keep-alive"), a framed body, and no byte after the answer.
    bool keepAlive() const noexcept { return m_keepAlive; }

    // True once any byte came (a failure with none may be a kept connection the server closed).
    bool started() const noexcept { return m_started; }
    Fault fault() const noexcept { return m_fault; }
    const std::string& faultDetail() const noexcept { return m_detail; }

private:
    struct Parser;
    Step parse();
    Step fail(Fault fault, std::string detail);
    void startAnswer();

    std::unique_ptr<Parser> m_p;
    HttpAnswerLimits m_limits;
    Step m_step = Step::NeedMore;
    Fault m_fault = Fault::None;
    std::string m_detail;
    std::string m_body;
    int m_status = 0;
    bool m_keepAlive = false;
    bool m_started = false;
};

}  // namespace wire
