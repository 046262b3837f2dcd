/*
 * Drives the Boost.Beast parser over a buffer of received bytes until one answer is complete or
 * refused. Bytes are committed to the buffer, and the parse loop removes what the parser takes,
 * first for the head and then for the body. Once the step is Done or Failed it stays so, and later
 * calls only report it. The end of the stream is handled apart, because it can itself complete a
 * body that has no declared length.
 */
#include "wire/http_answer.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>
#include <utility>

namespace wire {

namespace http = boost::beast::http;

struct HttpAnswerReader::Parser {
    boost::beast::flat_buffer buffer;  // received bytes the parser has not taken yet
    // Optional so that it can be rebuilt in place: one parser reads one message, and an interim
    // answer needs another after it.
    std::optional<http::response_parser<http::string_body>> parser;
};

HttpAnswerReader::HttpAnswerReader(const HttpAnswerLimits& limits)
    : m_p(std::make_unique<Parser>()), m_limits(limits)
{
    startAnswer();
}

HttpAnswerReader::~HttpAnswerReader() = default;

void HttpAnswerReader::startAnswer()
{
    // Replaces any earlier parser. The limits belong to the parser, so they have to be set again
    // each time; the buffer is left alone and may already hold the next answer's bytes.
    auto& p = m_p->parser.emplace();
    p.eager(false);  // the head alone first, so its status is checked before any body byte
    p.header_limit(m_limits.maxHeaderBytes);
    p.body_limit(m_limits.maxBodyBytes);
}

// Preparing room may move the storage, which is why an earlier pointer is no longer good. The
// bytes count as received only once they are committed.
char* HttpAnswerReader::buffer(std::size_t n) { return static_cast<char*>(m_p->buffer.prepare(n).data()); }

HttpAnswerReader::Step HttpAnswerReader::received(std::size_t count)
{
    if (m_step != Step::NeedMore) {
        if (count > 0)
            m_keepAlive = false;  // a byte after the answer: the connection is out of step
        return m_step;
    }
    m_p->buffer.commit(count);
    if (count > 0)
        m_started = true;
    return parse();
}

HttpAnswerReader::Step HttpAnswerReader::feed(std::string_view bytes)
{
    // After the end nothing is copied; received() only takes note that bytes came.
    if (m_step != Step::NeedMore)
        return received(bytes.size());
    if (!bytes.empty())
        bytes.copy(buffer(bytes.size()), bytes.size());
    return received(bytes.size());
}

HttpAnswerReader::Step HttpAnswerReader::fail(Fault fault, std::string detail)
{
    m_fault = fault;
    m_detail = std::move(detail);
    m_step = Step::Failed;
    return m_step;
}

HttpAnswerReader::Step HttpAnswerReader::parse()
{
    auto& buf = m_p->buffer;
    for (;;) {
        auto& p = *m_p->parser;
        boost::system::error_code ec;
        // put() reports how many bytes it used, and just those are dropped. The rest stays at the
        // front of the buffer, to be offered again with whatever arrives next.
        buf.consume(p.put(buf.data(), ec));
        if (ec == http::error::need_more) {
            // Body bytes are always taken as they come, so what stays behind is an unfinished
            // line: the head, a chunk-size line or the trailer.
            if (buf.size() > m_limits.maxHeaderBytes)
                return p.is_header_done() ? fail(Fault::LineTooLarge, "linha grande demais")
                                          : fail(Fault::HeaderTooLarge, "cabeçalho grande demais");
            return Step::NeedMore;
        }
        if (ec) {
            if (ec == http::error::header_limit)
                return fail(Fault::HeaderTooLarge, "cabeçalho grande demais");
            if (ec == http::error::body_limit)
                return fail(Fault::BodyTooLarge, "resposta grande demais");
            if (ec == http::error::bad_version || ec == http::error::bad_status
                || ec == http::error::bad_reason)
                return fail(Fault::Malformed, "linha de status inválida");
            if (ec == http::error::bad_content_length || ec == http::error::multiple_content_length)
                return fail(Fault::Malformed, "Content-Length inválido");
            if (ec == http::error::bad_transfer_encoding)
                return fail(Fault::Malformed, "Transfer-Encoding inválido");
            if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension)
                return fail(Fault::Malformed, "bloco do corpo mal formado");
            // Errors without a text of their own are told apart only by how far the parser got.
            if (!p.is_header_done())
                return fail(Fault::Malformed, "cabeçalho mal formado");
            return fail(Fault::Malformed, "corpo mal formado");
        }
        // Not eager means this pass was still reading the head.
        if (!p.eager()) {
            if (!p.is_header_done())
                return Step::NeedMore;
            if (p.get().result_int() < 100)
                return fail(Fault::Malformed, "linha de status inválida");  // three digits, no status
            // A head that already completes the answer, such as a 204, falls through to the end;
            // otherwise the loop goes round to offer the parser the body bytes already buffered.
            p.eager(true);                                                  // the body as it comes
            if (!p.is_done())
                continue;
        } else if (!p.is_done()) {
            return Step::NeedMore;  // everything buffered was taken
        }
        const int status = static_cast<int>(p.get().result_int());
        // 101 counts as final, since the connection changes protocol after it. When a 100 and a
        // 200 arrive in one read, the 100 restarts the parser and the loop carries on with the
        // bytes of the 200.
        if (status >= 100 && status < 200 && status != 101) {
            startAnswer();  // an interim answer: the real one follows
            if (buf.size() == 0)
                return Step::NeedMore;
            continue;
        }
        m_status = status;
        // This catches surplus bytes from the same read; received() catches those that come later.
        m_keepAlive = p.keep_alive() && buf.size() == 0;
        m_body = std::move(p.get().body());
        m_step = Step::Done;
        return m_step;
    }
}

HttpAnswerReader::Step HttpAnswerReader::ended()
{
    if (m_step != Step::NeedMore)
        return m_step;
    auto& p = *m_p->parser;
    boost::system::error_code ec;
    // put_eof requires that the parser has seen some input. A close straight after an interim
    // answer finds a new parser with none, and so fails below.
    if (p.got_some())
        p.put_eof(ec);
    // A body declared as 10 bytes with 4 received fails here, while one with no declared length is
    // complete.
    if (!p.got_some() || ec || !p.is_done())
        return fail(Fault::ClosedEarly, "conexão encerrada antes da resposta completa");
    m_status = static_cast<int>(p.get().result_int());
    m_keepAlive = false;
    m_body = std::move(p.get().body());
    m_step = Step::Done;
    return m_step;
}

}  // namespace wire
