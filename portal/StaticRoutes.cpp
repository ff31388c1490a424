// Static files below "/" (pages, scripts, archives), with byte ranges as httplib serves them.
#include "portal/PortalState.h"

namespace portal {

bool RegisterStaticRoutes(PortalServer::State& state, std::string& error)
{
    if (state.options.staticDir.empty())
        return true;
    if (!state.server->set_mount_point("/", state.options.staticDir)) {
        error = "cannot serve " + state.options.staticDir + ": not a folder";
        return false;
    }
    return true;
}

}  // namespace portal
