#include "res/StringTable.h"

namespace {

struct StringEntry {
    unsigned id;
    const char16_t* text;
};

// Hosts are this deployment's portal; the format strings are filled in by the portal's
// own pages, not by the client.
constexpr StringEntry kStringTable[] = {
        {103, u"http://client.kelp.example/pc_game_%s.php"},
        {104, u"?template=noyzm&lm=%s&rnd=%d&referer_param=%s"},
        {105, u"?do=entergame"},
        {106, u"http://www.kelp.example/%s/"},
        {107, u"http://www.kelp.example/pay_index.php?gid=%s"},
        {108, u"http://kelp.example/gift/g-%s.html"},
        {109, u"http://www.kelp.example/kefu.html"},
        {110, u"4667"},
        {111, u"ravn"},
        {112, u"ravn_gw_weiduan"},
        {113, u"http://www.kelp.example/%s/gonglue/"},
};

}  // namespace

std::u16string LoadResString(unsigned id)
{
    for (const StringEntry& entry : kStringTable) {
        if (entry.id == id)
            return entry.text;
    }
    return {};
}
