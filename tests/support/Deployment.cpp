/*
 * Builds a throwaway copy of the client's deployment under <work>/deploy and writes its settings.
 * The constructor copies the program files from KELP_TEST_DEPLOY_DIR and places the ui pack; it
 * sets ok_ only after every step succeeded. SetConfig, SetCef and PointAt only fill config_ and
 * cef_ in memory, and nothing reaches disk until WriteSettings renders them with IniText.
 * ConfigValue reads config.ini back from disk, so it sees what the client wrote there rather than
 * config_.
 */
#include "support/Deployment.h"

#include <filesystem>

#include "support/Process.h"

namespace fs = std::filesystem;

namespace kelptest {

Deployment::Deployment(const std::string& name, bool copyUiPack, const std::string& root)
{
    // With a root, the folder MakeWorkDir returned is removed again and the copy goes to root/name
    // instead: root "/tmp/r" and name "login" give "/tmp/r/login/deploy".
    std::string work = MakeWorkDir(name);
    if (!root.empty()) {
        std::error_code ignored;
        fs::remove_all(work, ignored);
        work = root + "/" + name;
    }
    dir_ = work + "/deploy";
    dataDir_ = work + "/data";
    const fs::path source = KELP_TEST_DEPLOY_DIR;
    std::error_code error;
    fs::create_directories(dir_, error);
    fs::create_directories(dataDir_, error);
    for (const char* file : {"kelp-client", "libDmMain.so", "kelp-client.png"}) {
        // A file absent from the source is skipped without an error, so a deployment can lack it.
        if (fs::exists(source / file))
            fs::copy_file(source / file, fs::path(dir_) / file, fs::copy_options::overwrite_existing, error);
        if (error) {
            error_ = std::string("cannot copy ") + file + ": " + error.message();
            return;
        }
    }
    // The symlink shares the build's own pack, so a test that edits files in ui must ask for a
    // copy or it changes the pack for every other test.
    if (copyUiPack)
        fs::copy(source / "ui", fs::path(dir_) / "ui", fs::copy_options::recursive, error);
    else
        fs::create_directory_symlink(source / "ui", fs::path(dir_) / "ui", error);
    if (error) {
        error_ = "cannot place the resource pack: " + error.message();
        return;
    }
    ok_ = true;
}

void Deployment::SetConfig(const std::string& section, const std::string& key, const std::string& value)
{
    config_[section][key] = value;
}

void Deployment::SetCef(const std::string& section, const std::string& key, const std::string& value)
{
    cef_[section][key] = value;
}

void PortalDeployment::AddTo(Ini& config, Ini& cef) const
{
    config["game"]["comp"] = comp;
    if (!gameName.empty())
        config["game"]["gamename"] = gameName;
    config["game"]["url"] = loginUrl.empty() ? base + "/login.php" : loginUrl;
    for (const char* key : {"api", "root1", "root2"})
        config["portal"][key] = base;
    config["portal"]["sign_key"] = signKey;
    // cef.ini is keyed by version, then comp: the defaults give [49] Kelp=coreUrl.
    cef[version][comp] = coreUrl;
    if (!coreSha256.empty())
        cef[version][comp + "_sha256"] = coreSha256;
    if (!demoPages)
        return;
    // Assigning the whole [cef] section drops any key set there earlier, so SetConfig calls for
    // [cef] must come after PointAt.
    config["cef"] = {{"login", "0"}, {"ver", version}};
    for (const auto& [key, value] : std::map<std::string, std::string>{{"gameid", "4667"},
                                                                       {"channel", "null"},
                                                                       {"play", "?do=entergame"},
                                                                       {"ani1", "ani1.html"},
                                                                       {"ani2", "ani2.html"}})
        config["game"][key] = value;
    for (const char* key : {"home", "gonglue", "gift", "kefu"})
        config["game"][key] = base + "/news.html";
    config["net"]["proxy"] = "";
    config["user"]["name"] = "";
}

// Sections and keys come out in the maps' sorted order, each section followed by a blank line; an
// empty Ini gives "".
std::string IniText(const Ini& ini)
{
    std::string text;
    for (const auto& [section, values] : ini) {
        text += "[" + section + "]\n";
        for (const auto& [key, value] : values)
            text += key + "=" + value + "\n";
        text += "\n";
    }
    return text;
}

bool Deployment::WriteSettings()
{
    return WriteFile(dir_ + "/config.ini", IniText(config_)) && WriteFile(dir_ + "/cef.ini", IniText(cef_));
}

std::string Deployment::ConfigValue(const std::string& section, const std::string& key) const
{
    // A small reader of our own: the test must not share the client's parser.
    const std::string text = ReadFile(dir_ + "/config.ini");
    std::string current;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            continue;
        }
        size_t eq = line.find('=');
        // Keys match exactly with no trimming, and the first match inside the section wins.
        if (eq != std::string::npos && current == section && line.substr(0, eq) == key)
            return line.substr(eq + 1);
    }
    return {};
}

bool Deployment::RemoveUiPack()
{
    std::error_code error;
    const fs::path ui = fs::path(dir_) / "ui";
    // A linked pack loses only its link, leaving the build's shared pack alone; a copied one is
    // removed whole, and false means nothing was removed.
    if (fs::is_symlink(ui, error))
        return fs::remove(ui, error);
    return fs::remove_all(ui, error) > 0;
}

}  // namespace kelptest
