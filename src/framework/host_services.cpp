/*
 * Keeps the installed host in one pointer, null until set.
 */
#include "framework/host_services.h"

namespace fw {

namespace {
HostServices* g_host = nullptr;
}

void setHostServices(HostServices* host) { g_host = host; }
HostServices* hostServices() { return g_host; }

}  // namespace fw
