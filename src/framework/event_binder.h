#pragma once
// EventBinder: attaches a form's handlers to record sets, data sources, grids and Qt signals, and
// detaches all of them at once, so a form lists each handler once and never clears them by hand.
//
// States:
//   held       from construction until enable(): handlers are attached but do not run (an event
//              fired meanwhile reaches nothing). A base form enables its binder when FormCreate
//              has returned, so no handler meets a half-built form.
//   live       from enable() until detach(): handlers run.
//   detached   after detach() (also from the destructor): nothing the binder attached runs
//              again. Slots of sources still alive are emptied and Qt connections broken; a
//              source destroyed before the detach is never touched (the binder watches record
//              sets and data sources as an observer, QObjects through QPointer).
//
// How each kind runs:
//   record-set events    inside the operation that fired them: what the handler throws goes to
//                        the operation's caller, so a before-event refuses (RecordSet's rules).
//   QObject hooks        (DBGrid::onExit, TCustomPageControl98::onChange, ...) inside the
//                        object's own guarded dispatch; a throw does what the hook's contract
//                        says (onColExit keeps the user in the column).
//   data-source changes  and Qt signals: through fw::guarded, as every place where Qt or a
//                        notification calls our code.
// A handler replaces whatever the slot held. Not thread-safe: use it on the GUI thread.

#include "dataset/datasource.h"
#include "dataset/recordset.h"
#include "framework/guard.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace fw {

class EventBinder {
public:
    EventBinder();
    ~EventBinder();
    EventBinder(const EventBinder&) = delete;
    EventBinder& operator=(const EventBinder&) = delete;

    // A record-set event (beforeInsert ... onNewRecord) of `set`.
    void bind(ds::RecordSet& set, ds::RecordSet::Event ds::RecordSet::*event, std::function<void()> handler);
    // The onStateChange of `source`.
    void bind(ds::DataSource& source, std::function<void()> handler);

    // A std::function hook of a QObject (a grid's or page control's event): `handler` takes the
    // hook's arguments.
    template <class Owner, class... Args, class F>
    requires std::is_base_of_v<QObject, Owner>
    void bind(Owner* owner, std::function<void(Args...)> Owner::*hook, F handler)
    {
        std::shared_ptr<const State> state = m_state;
        owner->*hook = [state, handler = std::move(handler)](Args... args) {
            if (state->live)
                handler(std::forward<Args>(args)...);
        };
        QPointer<Owner> guard(owner);
        m_entries.push_back([guard, hook] {
            if (guard)
                guard.data()->*hook = nullptr;
        });
    }

    // A Qt signal of `sender`; `handler` takes the signal's arguments, or none, and runs through
    // fw::guarded. The connection goes with `sender`.
    template <class Sender, class Signal, class F>
    void connect(Sender* sender, Signal signal, F handler)
    {
        std::shared_ptr<const State> state = m_state;
        const QMetaObject::Connection c =
            QObject::connect(sender, signal, sender, [state, handler = std::move(handler)](auto&&... args) {
                if (!state->live)
                    return;
                fw::guarded([&] {
                    if constexpr (std::is_invocable_v<const F&, decltype(args)...>)
                        handler(std::forward<decltype(args)>(args)...);
                    else
                        handler();
                });
            });
        m_entries.push_back([c] { QObject::disconnect(c); });
    }

    // Handlers run from now until detach() (see the states above).
    void enable() noexcept;
    bool live() const noexcept { return m_state->live; }
    // Detaches every handler; later calls do nothing. Never throws.
    void detach() noexcept;
    bool detached() const noexcept { return m_detached; }

private:
    struct State {
        bool live = false;
    };
    class SetWatch;
    class SourceWatch;

    std::shared_ptr<State> m_state;
    std::vector<std::function<void()>> m_entries;  // each empties one slot when its source lives
    std::vector<std::unique_ptr<SetWatch>> m_sets;
    std::vector<std::unique_ptr<SourceWatch>> m_sources;
    bool m_detached = false;
};

}  // namespace fw
