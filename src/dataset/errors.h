#pragma once
// Exceptions shared by every layer. Failures are raised, not returned: an exception stops the
// operation that raised it and travels to whoever called that operation.

#include <stdexcept>
#include <string>

namespace ds {

// A failure with a text fit to show the user (Portuguese). `code()` is a short machine word
// ("bad_request", "conflict", ...) where the failure came from the application server; empty
// otherwise. `detail()` carries technical detail for logs; it is never shown in place of what().
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string code = {}, std::string detail = {})
        : std::runtime_error(message), m_code(std::move(code)), m_detail(std::move(detail))
    {}
    const std::string& code() const noexcept { return m_code; }
    const std::string& detail() const noexcept { return m_detail; }

private:
    std::string m_code;
    std::string m_detail;
};

// A refusal that needs no message (for instance editing a stored association). It stops the
// operation like any other exception; the general error display shows nothing for it.
class Abort : public std::exception {
public:
    const char* what() const noexcept override { return "operação abortada"; }
};

}  // namespace ds
