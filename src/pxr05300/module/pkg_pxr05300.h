#pragma once
// The module's entry and its module-wide state (exported under these plain names).
//
//   IniProc()           opens the screen "Produto por Cliente": creates it on the first call after
//                       each load (or after the screen was destroyed), then shows it in the
//                       host's main window at normal size, with the busy cursor meanwhile.
//   frmProdutoCliente   the one screen instance; null until IniProc creates it, and again once
//                       the screen is destroyed, whichever way (the module watches the
//                       screen's destruction; the screen knows nothing of the module).
//   boStCriado          true from the screen's creation until its destruction or the module's
//                       unload; false after a failed creation, so the next IniProc tries again.
//
// Load runs the initialisations (filter dialog's, then the screen's, each with a nesting
// counter); unload destroys the screen while the module's code is still there, then runs the
// finalisations in reverse order and removes the language file.

#include "framework/module_api.h"

namespace pxr05300 {
class TfrmProdutoCliente;
}

extern "C" {
__attribute__((visibility("default"))) extern pxr05300::TfrmProdutoCliente* frmProdutoCliente;
__attribute__((visibility("default"))) extern bool boStCriado;
}

namespace pxr05300 {

// The host's services as given to the load entry; null outside the loaded phase.
fw::HostServices* moduleHost();

}  // namespace pxr05300
