/*
 * Attaches handlers to event slots and undoes it all in one detach. Each bind wraps the handler in
 * a check of the shared live flag and records a closure that empties the slot later. Those
 * closures reach their source through a watch, which turns null when the source is destroyed
 * first.
 */
#include "framework/event_binder.h"

namespace fw {

namespace {

// Observes `Source` until either goes, and forgets it when the source is destroyed first.
template <class Source, class Observer>
class Watch : public Observer {
public:
    explicit Watch(Source* source) : m_source(source) { m_source->addObserver(this); }
    ~Watch() override
    {
        if (m_source)
            m_source->removeObserver(this);
    }
    Source* source() const noexcept { return m_source; }

protected:
    void forget() noexcept { m_source = nullptr; }

private:
    Source* m_source;
};

// The watch of `source` in `watches`, added when there is none.
template <class W, class Source>
W* watchOf(std::vector<std::unique_ptr<W>>& watches, Source* source)
{
    // One watch serves all the events bound on a source, so binding three events of one set
    // registers one observer.
    for (const auto& w : watches) {
        if (w->source() == source)
            return w.get();
    }
    watches.push_back(std::make_unique<W>(source));
    return watches.back().get();
}

}  // namespace

class EventBinder::SetWatch : public Watch<ds::RecordSet, ds::RecordSetObserver> {
public:
    using Watch::Watch;

private:
    void recordSetDestroyed() override { forget(); }
};

class EventBinder::SourceWatch : public Watch<ds::DataSource, ds::DataSourceObserver> {
public:
    using Watch::Watch;

private:
    void dataSourceDestroyed() override { forget(); }
};

EventBinder::EventBinder() : m_state(std::make_shared<State>()) {}

EventBinder::~EventBinder() { detach(); }

void EventBinder::bind(ds::RecordSet& set, ds::RecordSet::Event ds::RecordSet::*event,
                       std::function<void()> handler)
{
    // The wrapper shares ownership of the state, so it can still read the flag if the slot
    // outlives the binder.
    std::shared_ptr<const State> state = m_state;
    set.*event = [state, handler = std::move(handler)](ds::RecordSet&) {
        if (state->live)
            handler();
    };
    SetWatch* watch = watchOf(m_sets, &set);
    // The raw pointer stays good when m_sets grows, because the vector moves unique_ptrs and not
    // the watches.
    m_entries.push_back([watch, event] {
        if (ds::RecordSet* s = watch->source())
            s->*event = nullptr;
    });
}

void EventBinder::bind(ds::DataSource& source, std::function<void()> handler)
{
    std::shared_ptr<const State> state = m_state;
    source.onStateChange = [state, handler = std::move(handler)](ds::DataSource&) {
        if (state->live)
            fw::guarded(handler);
    };
    SourceWatch* watch = watchOf(m_sources, &source);
    m_entries.push_back([watch] {
        if (ds::DataSource* s = watch->source())
            s->onStateChange = nullptr;
    });
}

void EventBinder::enable() noexcept
{
    // A detached binder never goes live again.
    if (!m_detached)
        m_state->live = true;
}

void EventBinder::detach() noexcept
{
    if (m_detached)
        return;
    m_detached = true;
    m_state->live = false;
    for (const std::function<void()>& clear : m_entries)
        clear();  // empties a slot or breaks a connection: nothing here throws
    // The closures hold raw watch pointers, so they run and go before the watches they point to.
    m_entries.clear();
    m_sets.clear();
    m_sources.clear();
}

}  // namespace fw
