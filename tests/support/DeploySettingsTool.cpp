// kelp-deploy-settings: writes the config.ini and cef.ini that point a deployment at a portal,
// for the scripts that make one (tests/demo-run.sh, bench/, tools/screenshots.sh), with the
// very settings the tests write.
//   kelp-deploy-settings DIR BASE [comp=..] [gamename=..] [url=..] [version=..] [sign_key=..]
//                        [core_url=..] [core_sha256=..] [SECTION.KEY=VALUE ...]
// A SECTION.KEY=VALUE argument sets one more value of config.ini (core.stall_seconds=30, say).
#include <cstdio>
#include <string>
#include <vector>

#include "support/Deployment.h"
#include "support/Process.h"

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
    std::vector<std::pair<std::string, std::string>> extra;  // "section.key", value
    for (int i = 3; i < argc; ++i) {
        const std::string argument = argv[i];
        const size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "kelp-deploy-settings: not name=value: %s\n", argv[i]);
            return 2;
        }
        const std::string name = argument.substr(0, equals), value = argument.substr(equals + 1);
        if (name == "comp")
            portal.comp = value;
        else if (name == "gamename")
            portal.gameName = value;
        else if (name == "url")
            portal.loginUrl = value;
        else if (name == "version")
            portal.version = value;
        else if (name == "sign_key")
            portal.signKey = value;
        else if (name == "core_url")
            portal.coreUrl = value;
        else if (name == "core_sha256")
            portal.coreSha256 = value;
        else if (const size_t dot = name.find('.'); dot != std::string::npos && dot > 0 && dot + 1 < name.size())
            extra.emplace_back(name, value);
        else {
            std::fprintf(stderr, "kelp-deploy-settings: unknown setting %s\n", name.c_str());
            return 2;
        }
    }
    kelptest::Ini config, cef;
    portal.AddTo(config, cef);
    for (const auto& [name, value] : extra) {
        const size_t dot = name.find('.');
        config[name.substr(0, dot)][name.substr(dot + 1)] = value;
    }
    if (!kelptest::WriteFile(dir + "/config.ini", kelptest::IniText(config)) ||
        !kelptest::WriteFile(dir + "/cef.ini", kelptest::IniText(cef))) {
        std::fprintf(stderr, "kelp-deploy-settings: cannot write the settings into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
