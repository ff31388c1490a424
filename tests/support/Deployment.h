// A private copy of the client's deployment (build/deploy) in a work folder, with settings
// of its own: the program and its library are copied (the client finds config.ini beside
// its real executable), the resource pack is linked unless a test wants to change it.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace kelptest {

using Ini = std::map<std::string, std::map<std::string, std::string>>;

// What points a deployment at a portal: the one description of it that the tests
// (Deployment::PointAt) and the scripts (the kelp-deploy-settings tool) share.
struct PortalDeployment {
    std::string base;  // the portal's address, http://127.0.0.1:PORT: API, cookie roots, pages
    std::string comp = "Kelp";
    std::string gameName;  // [game] gamename; empty: not written
    std::string loginUrl;  // [game] url; empty: base + "/login.php"
    std::string version = "49";
    std::string signKey;  // empty: no statistics record is sent
    std::string coreUrl;  // cef.ini's address of the runtime; empty: none
    std::string coreSha256;  // and its digest; empty: not written
    // The rest of a demo deployment: the four link buttons on the portal's news page, the
    // animations, the game id and channel, empty proxy and account. Tests that do not ask
    // for them get the client's defaults.
    bool demoPages = false;

    // Adds these settings to config.ini's and cef.ini's values (a value already there is
    // replaced).
    void AddTo(Ini& config, Ini& cef) const;
};

// The text of an ini file holding the values, section by section.
std::string IniText(const Ini& ini);

class Deployment {
public:
    // Makes the copy below a fresh work folder named after name: in the build tree's test-work,
    // or below root when one is given (a place another user can reach). Check Ok().
    explicit Deployment(const std::string& name, bool copyUiPack = false, const std::string& root = {});

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    const std::string& Dir() const { return dir_; }
    // A fresh folder for the client's data ($XDG_DATA_HOME), beside the deployment.
    const std::string& DataDir() const { return dataDir_; }
    std::string Program() const { return dir_ + "/kelp-client"; }
    std::string UiDir() const { return dir_ + "/ui"; }

    // Settings written by WriteSettings; a value set twice keeps the last.
    void PointAt(const PortalDeployment& portal) { portal.AddTo(config_, cef_); }
    void SetConfig(const std::string& section, const std::string& key, const std::string& value);
    void SetCef(const std::string& section, const std::string& key, const std::string& value);
    bool WriteSettings();
    // A value of config.ini as the client left it ("" when missing).
    std::string ConfigValue(const std::string& section, const std::string& key) const;

    // Removes the resource pack (linked or copied).
    bool RemoveUiPack();

private:
    bool ok_ = false;
    std::string error_;
    std::string dir_;
    std::string dataDir_;
    Ini config_;
    Ini cef_;
};

}  // namespace kelptest
