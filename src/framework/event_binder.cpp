#include "framework/event_binder.h"

namespace fw {

// Forgets a record set when it is destroyed, so that detach() never touches it.
class EventBinder::SetWatch : public ds::RecordSetObserver {
public:
    explicit SetWatch(ds::RecordSet* set) : m_set(set) { m_set->addObserver(this); }
    ~SetWatch() override
    {
        if (m_set)
            m_set->removeObserver(this);
    }
    ds::RecordSet* set() const noexcept { return m_set; }

private:
    void recordSetDestroyed() override { m_set = nullptr; }
    ds::RecordSet* m_set;
};

// Forgets a data source when it is destroyed.
class EventBinder::SourceWatch : public ds::DataSourceObserver {
public:
    explicit SourceWatch(ds::DataSource* source) : m_source(source) { m_source->addObserver(this); }
    ~SourceWatch() override
    {
        if (m_source)
            m_source->removeObserver(this);
    }
    ds::DataSource* source() const noexcept { return m_source; }

private:
    void dataSourceDestroyed() override { m_source = nullptr; }
    ds::DataSource* m_source;
};

EventBinder::EventBinder() : m_state(std::make_shared<State>()) {}

EventBinder::~EventBinder()
{
    detach();
}

void EventBinder::bind(ds::RecordSet& set, ds::RecordSet::Event ds::RecordSet::*event, std::function<void()> handler)
{
    std::shared_ptr<const State> state = m_state;
    set.*event = [state, handler = std::move(handler)](ds::RecordSet&) {
        if (state->live)
            handler();
    };
    SetWatch* watch = nullptr;
    for (const auto& w : m_sets) {
        if (w->set() == &set)
            watch = w.get();
    }
    if (!watch) {
        m_sets.push_back(std::make_unique<SetWatch>(&set));
        watch = m_sets.back().get();
    }
    m_entries.push_back([watch, event] {
        if (ds::RecordSet* s = watch->set())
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
    SourceWatch* watch = nullptr;
    for (const auto& w : m_sources) {
        if (w->source() == &source)
            watch = w.get();
    }
    if (!watch) {
        m_sources.push_back(std::make_unique<SourceWatch>(&source));
        watch = m_sources.back().get();
    }
    m_entries.push_back([watch] {
        if (ds::DataSource* s = watch->source())
            s->onStateChange = nullptr;
    });
}

void EventBinder::enable() noexcept
{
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
    m_entries.clear();
    m_sets.clear();
    m_sources.clear();
}

} // namespace fw
