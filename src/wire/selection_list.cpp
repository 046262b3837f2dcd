/*
 * Converts between a list of codes and its text form, quoted and separated by commas. The builder
 * doubles every quote inside a code and the parser folds each doubled pair back into one, so
 * parsing a built text gives the same codes again, empty ones included.
 */
#include "wire/selection_list.h"

#include "wire/packet_codec.h"

namespace wire {

std::string buildSelectionList(const std::vector<std::string>& codes)
{
    std::string out;
    std::size_t size = 0;
    // Counts two quotes and a comma per code. Doubled quotes are not counted, so the string may
    // still grow past this.
    for (const auto& c : codes)
        size += c.size() + 3;
    out.reserve(size);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i)
            out.push_back(',');
        out.push_back('\'');
        for (char ch : codes[i]) {
            if (ch == '\'')
                out.push_back('\'');
            out.push_back(ch);
        }
        out.push_back('\'');
    }
    return out;
}

std::vector<std::string> parseSelectionList(std::string_view text)
{
    auto fail = [](const std::string& why) -> void {
        throw DecodeError("Lista de seleção inválida: " + why);
    };
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };

    std::vector<std::string> codes;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && blank(text[i]))
        ++i;
    if (i == n)
        return codes;  // empty (or blank) text: nothing chosen

    for (;;) {
        const std::string item = std::to_string(codes.size() + 1);
        while (i < n && blank(text[i]))
            ++i;
        if (i == n || text[i] != '\'')
            fail("o item " + item + " deveria começar com aspa simples.");
        ++i;
        std::string code;
        bool closed = false;
        while (i < n) {
            if (text[i] == '\'') {
                // In 'B''C' the quote after B has a second one behind it: one quote is kept and
                // both are skipped. The quote after C has none and closes the item.
                if (i + 1 < n && text[i + 1] == '\'') {
                    code.push_back('\'');
                    i += 2;
                    continue;
                }
                ++i;
                closed = true;
                break;
            }
            code.push_back(text[i++]);
        }
        if (!closed)
            fail("o item " + item + " não tem a aspa de fechamento.");
        codes.push_back(std::move(code));
        while (i < n && blank(text[i]))
            ++i;
        if (i == n)
            break;
        if (text[i] != ',')
            fail("esperada uma vírgula depois do item " + item + ".");
        // After a comma the loop demands another item, so a trailing comma fails.
        ++i;
    }
    return codes;
}

}  // namespace wire
