// A plug-in library for the tests: it adds the widget class "plugweb" when the application
// loads it, as the web-engine plug-in adds its web widget.
#include "dm/DMApp.h"
#include "dm/IDMReg.h"

namespace {
class PlugWeb : public DM::DUIWindow {
    DMDECLARE_CLASS_NAME(PlugWeb, u"plugweb", DM::DUIWindow, DM::DMREG_Window)
};
int g_installs = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) int DMPluginInstall(DM::DMApp* app)
{
    ++g_installs;
    DM::DMRegHelperT<PlugWeb> reg;
    return app->Register(reg, false);
}

extern "C" __attribute__((visibility("default"))) int DMTestPluginInstalls() { return g_installs; }
