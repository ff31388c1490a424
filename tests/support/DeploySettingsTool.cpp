// kelp-deploy-settings: writes the config.ini and cef.ini that point a deployment at a portal,
// for the scripts that make one (tests/demo-run.sh, bench/, tools/screenshots.sh), with the
// very settings the tests write.
//   kelp-deploy-settings DIR BASE [comp=..] [gamename=..] [url=..] [version=..] [sign_key=..]
//                        [core_url=..] [core_sha256=..] [SECTION.KEY=VALUE ...]
// A SECTION.KEY=VALUE argument sets one more value of config.ini (core.stall_seconds=30, say).
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "support/Deployment.h"
#include "support/Process.h"

namespace {

using kelptest::PortalDeployment;

// The name=value arguments that set a field of the portal's settings.
const std::pair<const char*, std::string PortalDeployment::*> kFields[] = {
        {"comp", &PortalDeployment::comp},
        {"gamename", &PortalDeployment::gameName},
        {"url", &PortalDeployment::loginUrl},
        {"version", &PortalDeployment::version},
        {"sign_key", &PortalDeployment::signKey},
        {"core_url", &PortalDeployment::coreUrl},
        {"core_sha256", &PortalDeployment::coreSha256},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIR BASE [name=value ...]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    kelptest::PortalDeployment portal;
    portal.base = argv[2];
    portal.demoPages = true;
    kelptest::Ini extra;  // SECTION.KEY=VALUE arguments
    for (int i = 3; i < argc; ++i) {
        const std::string argument = argv[i];
        const size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "kelp-deploy-settings: not name=value: %s\n", argv[i]);
            return 2;
        }
        const std::string name = argument.substr(0, equals), value = argument.substr(equals + 1);
        const auto field =
                std::find_if(std::begin(kFields), std::end(kFields), [&](const auto& f) { return name == f.first; });
        if (field != std::end(kFields)) {
            portal.*(field->second) = value;
        } else if (const size_t dot = name.find('.'); dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
            extra[name.substr(0, dot)][name.substr(dot + 1)] = value;
        } else {
            std::fprintf(stderr, "kelp-deploy-settings: unknown setting %s\n", name.c_str());
            return 2;
        }
    }
    kelptest::Ini config, cef;
    portal.AddTo(config, cef);
    for (const auto& [section, values] : extra)
        for (const auto& [key, value] : values)
            config[section][key] = value;
    if (!kelptest::WriteFile(dir + "/config.ini", kelptest::IniText(config)) ||
        !kelptest::WriteFile(dir + "/cef.ini", kelptest::IniText(cef))) {
        std::fprintf(stderr, "kelp-deploy-settings: cannot write the settings into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
