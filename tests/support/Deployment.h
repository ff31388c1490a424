// A private copy of the client's deployment (build/deploy) in a work folder, with settings
// of its own: the program and its library are copied (the client finds config.ini beside
// its real executable), the resource pack is linked unless a test wants to change it.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace kelptest {

class Deployment {
public:
    // Makes the copy below a fresh work folder named after name. Check Ok().
    explicit Deployment(const std::string& name, bool copyUiPack = false);

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    const std::string& Dir() const { return dir_; }
    // A fresh folder for the client's data ($XDG_DATA_HOME), beside the deployment.
    const std::string& DataDir() const { return dataDir_; }
    std::string Program() const { return dir_ + "/kelp-client"; }
    std::string UiDir() const { return dir_ + "/ui"; }

    // Settings written by WriteSettings; a value set twice keeps the last.
    void SetConfig(const std::string& section, const std::string& key, const std::string& value);
    void SetCef(const std::string& section, const std::string& key, const std::string& value);
    bool WriteSettings();
    // A value of config.ini as the client left it ("" when missing).
    std::string ConfigValue(const std::string& section, const std::string& key) const;

    // Removes the resource pack (linked or copied).
    bool RemoveUiPack();

private:
    using Ini = std::map<std::string, std::map<std::string, std::string>>;
    static std::string IniText(const Ini& ini);

    bool ok_ = false;
    std::string error_;
    std::string dir_;
    std::string dataDir_;
    Ini config_;
    Ini cef_;
};

}  // namespace kelptest
