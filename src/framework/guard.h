#pragma once
// The one guard at every place where Qt calls into our code (slots, event filters, delegates,
// timers). No exception crosses a Qt dispatch: the guard catches it and hands it to the general
// error handling, which shows one message box per failure and nothing for ds::Abort.

#include <exception>
#include <utility>

namespace fw {

// Shows the failure through the host's general error display (HostServices::showError); with no
// host installed, in a plain critical message box. ds::Abort shows nothing.
void reportException(std::exception_ptr error) noexcept;

template <class F>
void guarded(F&& f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (...) {
        reportException(std::current_exception());
    }
}

}  // namespace fw
