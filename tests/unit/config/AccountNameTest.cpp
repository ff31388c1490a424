// Which account names from outside the client may be kept and offered.
#include <gtest/gtest.h>

#include <string>

#include "config/Credentials.h"
#include "util/Text.h"

namespace {

TEST(IsAcceptableAccountName, TakesPrintableNamesUpTo259Units)
{
    struct Case {
        std::u16string name;
        bool acceptable;
    } cases[] = {
            {u"", true},
            {u"player one", true},
            {u"a&b=c d#?%", true},
            {u"\u73a9\u5bb6\u00e9", true},
            {u"\u00a0nbsp\u00a0", true},  // U+00A0 is the first after the C1 range
            {u"emoji \U0001F600", true},  // a surrogate pair is two units
            {u"\u007e", true},  // '~', the last before DEL
            {std::u16string(259, u'n'), true},
            {std::u16string(260, u'n'), false},
            {std::u16string(258, u'n') + u"\U0001F600", false},  // 260 units
            {std::u16string(1, u'\0'), false},
            {std::u16string(u"nul\0inside", 10), false},
            {u"tab\tname", false},
            {u"line\nbreak", false},
            {u"carriage\rreturn", false},
            {u"\x1f", false},
            {u"del\x7f", false},
            {u"c1\u0080", false},
            {u"c1\u0085next-line", false},
            {u"c1\u009f", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name) + " (" + std::to_string(c.name.size()) + " units)");
        EXPECT_EQ(IsAcceptableAccountName(c.name), c.acceptable);
    }
}

}  // namespace
