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
//   CriaFilProdClie()   opens the client filter dialog modally and returns when it closes (not
//                       saying whether the filter was applied): creates it on the first call
//                       (busy cursor meanwhile, the normal one while it waits for the user).
//                       Does nothing while the dialog is already open.
//   frmFilProdClie      the one filter dialog; null until CriaFilProdClie creates it, and again
//                       once it is destroyed, whichever way (the module watches it).
//   Filtro              the filter last applied (client_filter_dialog/filtro.h); reset when the
//                       dialog is created.
//
// Load runs the initialisations (filter dialog's, which empties the selection lists and
// frmFilProdClie, then the screen's, each with a nesting counter); unload destroys the screen
// and the dialog while the module's code is still there, then runs the finalisations in reverse
// order (the filter dialog's releases the filter state) and removes the language file.

#include "framework/module_api.h"

namespace pxr05300 {
class TfrmProdutoCliente;
class TfrmFilProdClie;
struct TFILTRO;
}  // namespace pxr05300

extern "C" {
__attribute__((visibility("default"))) extern pxr05300::TfrmProdutoCliente* frmProdutoCliente;
__attribute__((visibility("default"))) extern bool boStCriado;
__attribute__((visibility("default"))) extern pxr05300::TfrmFilProdClie* frmFilProdClie;
__attribute__((visibility("default"))) extern pxr05300::TFILTRO Filtro;
}

PC_MODULE_EXPORT void CriaFilProdClie();

namespace pxr05300 {

// The host's services as given to the load entry; null outside the loaded phase.
fw::HostServices* moduleHost();

// The one filter dialog (frmFilProdClie), created when missing as CriaFilProdClie creates it
// (its FormCreate run), but not shown. A creation that fails throws and keeps nothing.
TfrmFilProdClie* FilProdClie();

}  // namespace pxr05300
