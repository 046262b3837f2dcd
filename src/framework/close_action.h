#pragma once
// CloseAction: what a form does when asked to close, as its FormClose hook leaves it (both base
// forms, frm_padrao_grid.h and frm_filtro_padrao.h, say what each value does for them).

namespace fw {

enum class CloseAction {
    caNone,      // refuse: the form stays open
    caHide,      // hide: the instance stays for the next showing
    caFree,      // close and destroy the form (later, from the event loop)
    caMinimize,  // stay open, minimised
};

}  // namespace fw
