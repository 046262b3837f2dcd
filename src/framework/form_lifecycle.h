#pragma once
// FormLifecycle: the steps both base forms (frm_padrao_grid.h, frm_filtro_padrao.h) take at
// creation and destruction, around their FormCreate and FormDestroy hooks, and the binder that
// holds their handlers. Each base form owns one and states its phases in its own header.

#include "framework/event_binder.h"
#include "framework/guard.h"

#include <new>

namespace fw {

class FormLifecycle {
public:
    EventBinder& binder() noexcept { return m_binder; }
    bool created() const noexcept { return m_created; }

    // Runs `formCreate` the first time only. When it throws, every handler is detached and the
    // exception goes on; otherwise the bound handlers run from then on.
    template <class F>
    void create(F&& formCreate)
    {
        if (m_created)
            return;
        m_created = true;
        try {
            formCreate();
        } catch (...) {
            m_binder.detach();
            throw;
        }
        m_binder.enable();
    }

    // Detaches every handler, then runs `formDestroy` through fw::guarded, the first time only.
    template <class F>
    void destroy(F&& formDestroy) noexcept
    {
        m_binder.detach();
        if (m_destroyed)
            return;
        m_destroyed = true;
        fw::guarded(formDestroy);
    }
    bool destroyed() const noexcept { return m_destroyed; }

private:
    bool m_created = false;
    bool m_destroyed = false;
    EventBinder m_binder;
};

// The body of a base form's destroying operator delete: FormDestroy (handlers detached first)
// while the whole form is still there, then the destructors and the release of its storage.
template <class Form>
void deleteForm(Form* form, FormLifecycle& lifecycle) noexcept
{
    lifecycle.destroy([form] { form->FormDestroy(); });
    void* storage = dynamic_cast<void*>(form);  // the most derived object, as allocated
    form->~Form();
    ::operator delete(storage);
}

}  // namespace fw
