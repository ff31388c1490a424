/*
 * Exercises the JSON wrapper through JsonDocument, which owns a value, and JsonNode, a view of a
 * value held elsewhere. Most tests parse text with Parsed, act on the tree through views from
 * Member, At or Append, and check the result with Written. The cases pin down several things: kind
 * codes for tagged "#i64/" and "#byte/" strings, conversions that give zero or null instead of
 * throwing, container calls that do nothing on the wrong kind, view versus copy semantics, how
 * long AsWString buffers live, and how invalid views behave.
 */
#include "codec/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Parses into a fresh document and records a non-fatal failure naming the text if Parse returns
// false. The document is still returned, so the calling test goes on and its later checks report
// their own mismatches.
JsonDocument Parsed(const char* text)
{
    JsonDocument document;
    EXPECT_TRUE(document.Parse(text)) << text;
    return document;
}

// Turns a possibly null wide pointer into a string that EXPECT_EQ can compare. Null maps to the
// marker u"<null>", which no expected value here equals, so a null result fails the comparison
// instead of crashing.
std::u16string Wide(const char16_t* text) { return text ? std::u16string(text) : u"<null>"; }

// Serializes with Write, failing non-fatally if Write reports false. The expected texts in these
// tests show compact output with no spaces and one trailing newline.
std::string Written(const JsonDocument& document)
{
    std::string out;
    EXPECT_TRUE(document.Write(&out));
    return out;
}

// ---- kinds ----

TEST(JsonKind, ParsedValuesHaveTheirKindCodes)
{
    // Each row pairs a text with the kind reported after parsing. A string starting with "#i64/"
    // or "#byte/", in either case, reports the tagged kind even when nothing follows the slash.
    // The tag without its slash, or the tag not at the start, stays a plain string.
    const struct {
        const char* json;
        JsonKind kind;
    } cases[] = {
            {"null", JsonKindNull},
            {"5", JsonKindInt},  // the library keeps non-negative numbers signed when they fit
            {"-1", JsonKindInt},
            {"18446744073709551615", JsonKindUInt},
            {"1.5", JsonKindReal},
            {R"("abc")", JsonKindString},
            {R"("")", JsonKindString},
            {"true", JsonKindBool},
            {"[]", JsonKindArray},
            {"{}", JsonKindObject},
            {R"("#i64/123")", JsonKindInt64},
            {R"("#I64/5")", JsonKindInt64},
            {R"("#i64/")", JsonKindInt64},
            {R"("#i64")", JsonKindString},
            {R"("x#i64/1")", JsonKindString},
            {R"("#byte/AAEC")", JsonKindBytes},
            {R"("#BYTE/")", JsonKindBytes},
            {R"("#byte")", JsonKindString},
    };
    for (const auto& c : cases) {
        const JsonDocument document = Parsed(c.json);
        EXPECT_EQ(document.Kind(), c.kind) << c.json;
    }
}

// Checks that the Is predicates are mutually exclusive: for each sample only the predicate named
// in its row is true and the other nine are false. So tagged strings answer IsInt64 or IsBytes,
// not IsString.
TEST(JsonKind, EachKindAnswersExactlyOneTest)
{
    const struct {
        const char* json;
        const char* test;
    } cases[] = {
            {"true", "IsBool"},         {"-3", "IsInt"},    {"18446744073709551615", "IsUInt"},
            {R"("#i64/1")", "IsInt64"}, {"2.5", "IsReal"},  {R"("text")", "IsString"},
            {"[1]", "IsArray"},         {"{}", "IsObject"}, {R"("#byte/x")", "IsBytes"},
            {"null", "IsNull"},
    };
    for (const auto& c : cases) {
        const JsonDocument d = Parsed(c.json);
        // Predicate names travel with their answers so a failure message says which predicate
        // disagreed.
        const std::vector<std::pair<const char*, bool>> answers = {
                {"IsBool", d.IsBool()},   {"IsInt", d.IsInt()},       {"IsUInt", d.IsUInt()},
                {"IsInt64", d.IsInt64()}, {"IsReal", d.IsReal()},     {"IsString", d.IsString()},
                {"IsArray", d.IsArray()}, {"IsObject", d.IsObject()}, {"IsBytes", d.IsBytes()},
                {"IsNull", d.IsNull()},
        };
        for (const auto& [name, answer] : answers)
            EXPECT_EQ(answer, std::string(name) == c.test) << c.json << ' ' << name;
    }
}

// A tagged value keeps its raw text: AsCString and AsWString return the whole string, tag
// included, even though IsString is false.
TEST(JsonKind, TaggedStringIsNotAStringButKeepsItsText)
{
    const JsonDocument document = Parsed(R"({"id":"#i64/123"})");
    JsonDocument copy(document);
    JsonNode id = copy.Member("id");
    EXPECT_EQ(id.Kind(), JsonKindInt64);
    EXPECT_FALSE(id.IsString());
    EXPECT_STREQ(id.AsCString(), "#i64/123");
    EXPECT_EQ(Wide(id.AsWString()), u"#i64/123");
}

TEST(JsonKind, IsEmptyFollowsTheLibrary)
{
    // Only null and empty containers count as empty. An empty string, zero and false are not
    // empty, and an object whose one member is null is not empty either.
    const struct {
        const char* json;
        bool empty;
    } cases[] = {
            {"null", true},           {"[]", true},     {"{}", true}, {"[1]", false},
            {R"({"a":null})", false}, {R"("")", false}, {"0", false}, {"false", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parsed(c.json).IsEmpty(), c.empty) << c.json;
}

// ---- conversions ----

TEST(JsonConvert, AsInt64ReadsOnlyTaggedText)
{
    // Only tagged text is read, with the digits after the slash parsed as the row comment says.
    // Leading spaces are skipped, reading stops at the first non-digit, no digits give 0, and
    // out-of-range values saturate. Plain numbers, untagged numeric strings and null all give 0.
    const struct {
        const char* json;
        int64_t value;
    } cases[] = {
            {R"("#i64/-42")", -42},
            {R"("#I64/7")", 7},
            {R"("#i64/ 12")", 12},
            {R"("#i64/12abc")", 12},
            {R"("#i64/abc")", 0},
            {R"("#i64/")", 0},
            {R"("#i64/9223372036854775807")", INT64_MAX},
            {R"("#i64/-9223372036854775808")", INT64_MIN},
            {R"("#i64/99999999999999999999")", INT64_MAX},  // saturates, as atoll does
            {"42", 0},
            {R"("42")", 0},
            {"null", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parsed(c.json).AsInt64(), c.value) << c.json;
}

TEST(JsonConvert, AsUInt64CoversIntegersRealsAndTags)
{
    // AsUInt64 accepts tagged text, integers and reals, and reals are truncated, so 1.9 gives 1.
    // 9007199254740993 is one more than 2^53, which a double cannot hold, so this row catches any
    // route through floating point. Negative inputs (-1, tagged -1 and -1.9) all give UINT64_MAX.
    // 1e30 lies beyond the range and gives 0, as do strings, booleans and null.
    const struct {
        const char* json;
        uint64_t value;
    } cases[] = {
            {R"("#i64/7")", 7},
            {"1.9", 1},
            {"5", 5},
            {"18446744073709551615", UINT64_MAX},
            {"9007199254740993", 9007199254740993u},  // exact, not through a double
            {"9223372036854775808.0", 9223372036854775808u},
            {"1e19", 10000000000000000000u},
            {R"("#i64/18446744073709551615")", UINT64_MAX},
            {R"("#i64/-1")", UINT64_MAX},
            {"-1", UINT64_MAX},
            {"-1.9", UINT64_MAX},
            {"1e30", 0},
            {R"("5")", 0},
            {"true", 0},
            {"null", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parsed(c.json).AsUInt64(), c.value) << c.json;

    // Also covers a document built straight from an unsigned value, with no parsing.
    EXPECT_EQ(JsonDocument(5u).AsUInt64(), 5u);
}

// Plain library conversions succeed here: a real converts to int by truncation (2.75 gives 2) and
// true converts to 1. The large value is read with AsUInt because AsInt refuses it, as the next
// test shows.
TEST(JsonConvert, LibraryConversions)
{
    const JsonDocument document = Parsed(R"({"i":-7,"u":4000000000,"r":2.75,"b":true,"s":"abc"})");
    JsonDocument d(document);
    EXPECT_EQ(d.Member("i").AsInt(), -7);
    EXPECT_EQ(d.Member("u").AsUInt(), 4000000000u);
    EXPECT_DOUBLE_EQ(d.Member("r").AsDouble(), 2.75);
    EXPECT_EQ(d.Member("r").AsInt(), 2);
    EXPECT_TRUE(d.Member("b").AsBool());
    EXPECT_EQ(d.Member("b").AsInt(), 1);
}

// The library throws where it cannot convert; the wrapper turns that into 0.
TEST(JsonConvert, ConversionsTheLibraryRefusesGiveZero)
{
    // Each check hits a refused conversion: a non-numeric string to int or double, a value too
    // large for AsInt, a negative value for AsUInt, and an array to bool. Each gives the zero
    // value of its type.
    JsonDocument d = Parsed(R"({"s":"abc","big":4000000000,"neg":-1,"arr":[1]})");
    EXPECT_EQ(d.Member("s").AsInt(), 0);
    EXPECT_EQ(d.Member("s").AsDouble(), 0.0);
    EXPECT_EQ(d.Member("big").AsInt(), 0);
    EXPECT_EQ(d.Member("neg").AsUInt(), 0u);
    EXPECT_FALSE(d.Member("arr").AsBool());
}

TEST(JsonConvert, AsCStringAndAsWStringOnlyForStrings)
{
    const struct {
        const char* json;
        const char* utf8;  // null: not a string
        const char16_t* wide;  // null: not a string
    } cases[] = {
            {R"("abc")", "abc", u"abc"},
            {R"("")", "", u""},
            {R"("\u4e2d\u6587")", "\xe4\xb8\xad\xe6\x96\x87", u"中文"},
            {"\"\xe4\xb8\xad\xe6\x96\x87\"", "\xe4\xb8\xad\xe6\x96\x87", u"中文"},
            {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80", u"\U0001F600"},
            {R"("#byte/AA")", "#byte/AA", u"#byte/AA"},
            {"12", nullptr, nullptr},
            {"null", nullptr, nullptr},
            {"[]", nullptr, nullptr},
            {"true", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const JsonDocument d = Parsed(c.json);
        if (c.utf8) {
            EXPECT_STREQ(d.AsCString(), c.utf8) << c.json;
            // ASSERT ends the test before a std::u16string is built from a null pointer, which
            // would be undefined behavior.
            ASSERT_NE(d.AsWString(), nullptr) << c.json;
            EXPECT_EQ(std::u16string(d.AsWString()), c.wide) << c.json;
        } else {
            EXPECT_EQ(d.AsCString(), nullptr) << c.json;
            EXPECT_EQ(d.AsWString(), nullptr) << c.json;
        }
    }
}

TEST(JsonConvert, AsWStringWholeKeepsANulInside)
{
    const struct {
        const char* json;
        std::u16string whole;
    } cases[] = {
            {R"("a\u0000b")", std::u16string(u"a\0b", 3)},
            {R"("\u0000")", std::u16string(1, u'\0')},
            {R"("\u4e2d\u6587")", u"中文"},
            {R"("")", u""},
            {"12", u""},
            {"null", u""},
    };
    for (const auto& c : cases) {
        const JsonDocument d = Parsed(c.json);
        EXPECT_EQ(d.AsWStringWhole(), c.whole) << c.json;
    }
}

TEST(JsonConvert, MalformedUtf8BecomesReplacementCharacters)
{
    // The literal is split in two so the hex escape cannot swallow the following b as another hex
    // digit. The expected value shows the bad byte becoming one U+FFFD, with its valid neighbors
    // kept.
    JsonDocument d;
    d.SetString("a\xff"
                "b");
    EXPECT_EQ(Wide(d.AsWString()), u"a\uFFFDb");
}

// ---- setters ----

TEST(JsonSet, SettersReplaceValueAndKind)
{
    JsonDocument d = Parsed(R"({"a":[1,2,{"b":"c"}]})");
    const struct {
        void (*set)(JsonNode&);
        JsonKind kind;
        const char* written;
    } cases[] = {
            {[](JsonNode& n) { n.SetBool(true); }, JsonKindBool, "true\n"},
            {[](JsonNode& n) { n.SetInt(-5); }, JsonKindInt, "-5\n"},
            {[](JsonNode& n) { n.SetUInt(4000000000u); }, JsonKindUInt, "4000000000\n"},
            {[](JsonNode& n) { n.SetDouble(0.5); }, JsonKindReal, "0.5\n"},
            {[](JsonNode& n) { n.SetInt64(INT64_MIN); }, JsonKindInt64, "\"#i64/-9223372036854775808\"\n"},
            {[](JsonNode& n) { n.SetUInt64(UINT64_MAX); }, JsonKindInt64, "\"#i64/18446744073709551615\"\n"},
            {[](JsonNode& n) { n.SetString("x"); }, JsonKindString, "\"x\"\n"},
            {[](JsonNode& n) { n.SetString(nullptr); }, JsonKindString, "\"\"\n"},
            {[](JsonNode& n) { n.SetWString(u"中"); }, JsonKindString, "\"\\u4e2d\"\n"},
            {[](JsonNode& n) { n.SetWString(nullptr); }, JsonKindString, "\"\"\n"},
    };
    for (const auto& c : cases) {
        // Parsing again restores the array before each setter, because the previous row replaced
        // it.
        d.Parse(R"({"a":[1,2,{"b":"c"}]})");
        JsonNode node = d.Member("a");
        c.set(node);
        EXPECT_EQ(node.Kind(), c.kind) << c.written;
        // Copies the member into its own document so Written serializes just that value.
        JsonDocument value(node);
        EXPECT_EQ(Written(value), c.written);
    }
}

TEST(JsonSet, TaggedIntegersRoundTrip)
{
    // Round-trips the extremes through tagged text, including INT64_MIN, 1 << 63 and UINT64_MAX.
    for (int64_t value : {int64_t{0}, int64_t{-42}, INT64_MAX, INT64_MIN}) {
        JsonDocument d;
        d.SetInt64(value);
        EXPECT_EQ(d.AsInt64(), value);
    }
    for (uint64_t value : {uint64_t{0}, uint64_t{7}, uint64_t{1} << 63, UINT64_MAX}) {
        JsonDocument d;
        d.SetUInt64(value);
        EXPECT_EQ(d.AsUInt64(), value);
    }
}

// ---- structure ----

TEST(JsonTree, MemberCreatesMissingMembersHasMemberDoesNot)
{
    // Member adds a null member when the name is missing, so it writes as well as reads; HasMember
    // only looks. Use HasMember to test for a member without changing the document.
    JsonDocument d = Parsed(R"({"a":1})");
    EXPECT_FALSE(d.HasMember("missing"));
    EXPECT_EQ(d.MemberNames().size(), 1u);

    JsonNode missing = d.Member("missing");
    ASSERT_TRUE(missing.IsValid());
    EXPECT_TRUE(missing.IsNull());
    EXPECT_TRUE(d.HasMember("missing"));
    EXPECT_EQ(d.MemberNames(), (std::vector<std::string>{"a", "missing"}));
    EXPECT_EQ(Written(d), "{\"a\":1,\"missing\":null}\n");
}

TEST(JsonTree, MemberByWideName)
{
    // A wide name finds the member stored under the matching UTF-8 key. Empty and null names, wide
    // or narrow, give an invalid view and add nothing, as the final size check confirms.
    JsonDocument d = Parsed("{\"\xe5\x90\x8d\":\"v\"}");
    EXPECT_STREQ(d.Member(u"名").AsCString(), "v");
    EXPECT_FALSE(d.Member(u"").IsValid());
    EXPECT_FALSE(d.Member(static_cast<const char16_t*>(nullptr)).IsValid());
    EXPECT_FALSE(d.Member(static_cast<const char*>(nullptr)).IsValid());
    EXPECT_EQ(d.MemberNames().size(), 1u);
}

TEST(JsonTree, NullNodesBecomeContainersOnFirstUse)
{
    // A null document becomes an object on its first Member call and an array on its first At or
    // Append. At past the end grows the array and fills the gap with nulls, so At(2) on an empty
    // array gives size 3.
    JsonDocument object;
    object.Member("a").SetInt(1);
    EXPECT_TRUE(object.IsObject());

    JsonDocument array;
    array.At(2).SetString("c");
    EXPECT_TRUE(array.IsArray());
    EXPECT_EQ(array.Size(), 3u);
    EXPECT_EQ(Written(array), "[null,null,\"c\"]\n");

    JsonDocument appended;
    JsonDocument one(1);
    EXPECT_TRUE(appended.Append(one).IsValid());
    EXPECT_EQ(Written(appended), "[1]\n");
}

TEST(JsonTree, SizeAndMemberNamesByKind)
{
    // Size counts only array elements and MemberNames only object keys. An object reports size 0,
    // and each non-container gives 0 for both.
    const struct {
        const char* json;
        unsigned size;
        size_t names;
    } cases[] = {
            {R"({"a":1,"b":2})", 0, 2}, {"[1,2,3]", 3, 0}, {"[]", 0, 0}, {"null", 0, 0}, {R"("ab")", 0, 0}, {"7", 0, 0},
    };
    for (const auto& c : cases) {
        const JsonDocument d = Parsed(c.json);
        EXPECT_EQ(d.Size(), c.size) << c.json;
        EXPECT_EQ(d.MemberNames().size(), c.names) << c.json;
    }
}

// Where the library would throw (wrong container kind), the view comes back invalid and the
// value stays as it was.
TEST(JsonTree, ContainerOperationsOnTheWrongKindDoNothing)
{
    JsonDocument object = Parsed(R"({"a":1})");
    EXPECT_FALSE(object.At(0).IsValid());
    EXPECT_FALSE(object.Append(JsonDocument(1)).IsValid());
    // Resize on an object is ignored, as the unchanged output shows.
    object.Resize(3);
    EXPECT_EQ(Written(object), "{\"a\":1}\n");

    JsonDocument array = Parsed("[1]");
    EXPECT_FALSE(array.Member("a").IsValid());
    EXPECT_FALSE(array.HasMember("a"));
    // RemoveMember on an array returns a null document, not an invalid one.
    EXPECT_TRUE(array.RemoveMember("a").IsNull());
    EXPECT_EQ(Written(array), "[1]\n");

    JsonDocument number(5);
    // Clear on a number leaves the number as it was.
    number.Clear();
    EXPECT_FALSE(number.Member("a").IsValid());
    EXPECT_EQ(Written(number), "5\n");
}

TEST(JsonTree, ClearAndResize)
{
    // Resize truncates or pads with null. Clear empties a container but keeps its kind, so the
    // array stays an array of size 0 and the object writes as {}.
    JsonDocument d = Parsed("[1,2,3,4]");
    d.Resize(2);
    EXPECT_EQ(Written(d), "[1,2]\n");
    d.Resize(3);
    EXPECT_EQ(Written(d), "[1,2,null]\n");
    d.Clear();
    EXPECT_TRUE(d.IsArray());
    EXPECT_EQ(d.Size(), 0u);

    JsonDocument object = Parsed(R"({"a":1})");
    object.Clear();
    EXPECT_EQ(Written(object), "{}\n");
}

TEST(JsonTree, RemoveMemberHandsBackTheValue)
{
    // RemoveMember returns the removed subtree as an owning document. Removing an absent name
    // returns null and leaves the object unchanged.
    JsonDocument d = Parsed(R"({"a":{"x":[1,2]},"b":2})");
    JsonNode b = d.Member("b");

    JsonDocument removed = d.RemoveMember("a");
    EXPECT_EQ(Written(removed), "{\"x\":[1,2]}\n");
    EXPECT_FALSE(d.HasMember("a"));
    EXPECT_EQ(b.AsInt(), 2);  // views of other members stay valid

    JsonDocument none = d.RemoveMember("a");
    EXPECT_TRUE(none.IsNull());
    EXPECT_EQ(Written(d), "{\"b\":2}\n");
}

TEST(JsonTree, AppendCopiesAndEarlierViewsStayValid)
{
    // The view of the first element, taken before 100 appends grew the array, still reads "first"
    // afterwards.
    JsonDocument d = Parsed("[\"first\"]");
    JsonNode first = d.At(0);
    JsonDocument element = Parsed(R"({"k":1})");
    for (int i = 0; i < 100; ++i)
        d.Append(element);
    // Appending an element of the same array works and yields a view of the new last element.
    JsonNode last = d.Append(d.At(0));
    EXPECT_STREQ(first.AsCString(), "first");
    EXPECT_STREQ(last.AsCString(), "first");
    EXPECT_EQ(d.Size(), 102u);
    // Editing the source after the appends leaves the stored copies at 1, so Append copied the
    // value.
    element.Member("k").SetInt(2);
    EXPECT_EQ(d.At(1).Member("k").AsInt(), 1);

    JsonDocument self = Parsed("[1]");
    // Self-append copies the source before growing, so the new element is the original [1].
    self.Append(self);
    EXPECT_EQ(Written(self), "[1,[1]]\n");
}

// ---- views and ownership ----

TEST(JsonOwnership, NodeCopiesAreViewsDocumentCopiesAreDeep)
{
    // Assigning a document to a JsonNode makes a view of the same value, so edits through the view
    // show in the original. Constructing a JsonDocument copies deeply: the copy compares equal,
    // but edits stay separate. A document built from an invalid view is null.
    JsonDocument original = Parsed(R"({"a":1})");
    JsonNode view = original;
    EXPECT_TRUE(view.IsSameNode(original));
    view.Member("a").SetInt(2);
    EXPECT_EQ(original.Member("a").AsInt(), 2);

    JsonDocument copy(original);
    EXPECT_FALSE(copy.IsSameNode(original));
    EXPECT_TRUE(copy == original);
    copy.Member("a").SetInt(3);
    EXPECT_EQ(original.Member("a").AsInt(), 2);

    JsonDocument fromView(original.Member("a"));
    EXPECT_EQ(fromView.AsInt(), 2);
    EXPECT_TRUE(JsonDocument(JsonNode()).IsNull());
}

TEST(JsonOwnership, AssignmentCopiesValues)
{
    // Assigning to a document copies the value, not the view, so d is not the same node as other
    // afterwards. Assigning an invalid view gives null. Assigning d's own member to d keeps just
    // that member's value.
    JsonDocument d = Parsed(R"({"a":{"b":[1]},"c":2})");
    JsonDocument other = Parsed("[true]");
    d = other;
    EXPECT_EQ(Written(d), "[true]\n");
    EXPECT_FALSE(d.IsSameNode(other));

    d = JsonNode();  // a possibly-null source
    EXPECT_TRUE(d.IsNull());

    d = Parsed(R"({"a":{"b":[1]}})");
    d = d.Member("a");  // from inside itself
    EXPECT_EQ(Written(d), "{\"b\":[1]}\n");
}

TEST(JsonOwnership, AttachPointsOrCopies)
{
    // Attach on an invalid view points it at the source node. On a valid view it copies the source
    // value into the node already viewed, so after the second Attach member a holds "x". An
    // invalid source is ignored.
    JsonDocument d = Parsed(R"({"a":1,"b":"x"})");

    JsonNode view;
    EXPECT_FALSE(view.IsValid());
    view.Attach(d.Member("a"));
    EXPECT_TRUE(view.IsSameNode(d.Member("a")));

    view.Attach(d.Member("b"));  // now valid: copies the value
    EXPECT_TRUE(view.IsSameNode(d.Member("a")));
    EXPECT_STREQ(d.Member("a").AsCString(), "x");

    view.Attach(JsonNode());  // an invalid source changes nothing
    EXPECT_STREQ(d.Member("a").AsCString(), "x");
}

TEST(JsonOwnership, SwapExchangesValues)
{
    // Swap exchanges the values of two nodes. A view into a's element follows its value, still
    // reading 1. Swap returns false and changes nothing when one node contains the other or the
    // other is an invalid view.
    JsonDocument a = Parsed("[1,2]");
    JsonDocument b = Parsed(R"({"k":"v"})");
    JsonNode inA = a.At(0);
    EXPECT_TRUE(a.Swap(b));
    EXPECT_EQ(Written(a), "{\"k\":\"v\"}\n");
    EXPECT_EQ(Written(b), "[1,2]\n");
    EXPECT_EQ(inA.AsInt(), 1);  // the element moved with its value

    JsonDocument nested = Parsed(R"({"inner":{"x":1}})");
    EXPECT_FALSE(nested.Swap(nested.Member("inner")));
    EXPECT_FALSE(nested.Member("inner").Swap(nested));
    EXPECT_EQ(Written(nested), "{\"inner\":{\"x\":1}}\n");
    EXPECT_FALSE(a.Swap(JsonNode()));
}

TEST(JsonOwnership, ComparisonUsesValues)
{
    // Comparison goes by value. An invalid view equals another invalid view and sorts below a null
    // document, so invalid and null differ in comparisons.
    EXPECT_TRUE(JsonDocument(1) == JsonDocument(1));
    EXPECT_TRUE(JsonDocument(1) != JsonDocument(2));
    EXPECT_TRUE(JsonDocument(1) < JsonDocument(2));
    EXPECT_TRUE(JsonDocument(2) >= JsonDocument(2));
    EXPECT_TRUE(JsonDocument("b") > JsonDocument("a"));
    EXPECT_TRUE(Parsed(R"({"a":[1]})") == Parsed(R"( { "a" : [ 1 ] } )"));
    EXPECT_TRUE(JsonNode() == JsonNode());
    EXPECT_TRUE(JsonNode() < JsonDocument());
    EXPECT_FALSE(JsonDocument() == JsonNode());
}

TEST(JsonOwnership, ConstructorsMakeTheirKinds)
{
    const char text[] = {'a', '\0', 'b'};
    const struct {
        JsonDocument document;
        JsonKind kind;
        const char* written;
    } cases[] = {
            {JsonDocument(), JsonKindNull, "null\n"},
            {JsonDocument(JsonKindArray), JsonKindArray, "[]\n"},
            {JsonDocument(JsonKindObject), JsonKindObject, "{}\n"},
            {JsonDocument(JsonKindString), JsonKindString, "\"\"\n"},
            {JsonDocument(JsonKindReal), JsonKindReal, "0.0\n"},
            {JsonDocument(JsonKindInt64), JsonKindInt64, "\"#i64/0\"\n"},
            {JsonDocument(JsonKindBytes), JsonKindBytes, "\"#byte/\"\n"},
            {JsonDocument(static_cast<JsonKind>(8)), JsonKindNull, "null\n"},
            {JsonDocument(true), JsonKindBool, "true\n"},
            {JsonDocument(-3), JsonKindInt, "-3\n"},
            {JsonDocument(3u), JsonKindUInt, "3\n"},
            {JsonDocument(0.25), JsonKindReal, "0.25\n"},
            {JsonDocument("t"), JsonKindString, "\"t\"\n"},
            {JsonDocument(static_cast<const char*>(nullptr)), JsonKindString, "\"\"\n"},
            {JsonDocument(text, text + 3), JsonKindString, "\"a\\u0000b\"\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.document.Kind(), c.kind) << c.written;
        EXPECT_EQ(Written(c.document), c.written);
    }
}

// ---- AsWString buffers ----

TEST(JsonWideText, ResultOutlivesOtherNodesAndGrowth)
{
    // The pointer from AsWString must stay readable while 2000 other members are added and
    // converted, and while another document converts its own text. The long text makes the check
    // independent of any small-string buffer.
    JsonDocument d = Parsed(R"({"name":"a rather long name that no short-string buffer holds"})");
    const char16_t* name = d.Member("name").AsWString();
    ASSERT_NE(name, nullptr);

    // Many other nodes ask for their texts and the tree grows around the node.
    for (int i = 0; i < 2000; ++i) {
        JsonNode member = d.Member(("m" + std::to_string(i)).c_str());
        member.SetString("value");
        EXPECT_NE(member.AsWString(), nullptr);
    }
    JsonDocument other = Parsed(R"(["x","y"])");
    // Another document's conversion must not reuse the buffer that name points into.
    other.At(0).AsWString();

    EXPECT_EQ(std::u16string(name), u"a rather long name that no short-string buffer holds");
}

TEST(JsonWideText, ResultSurvivesAChangeOfTheNodesValue)
{
    // Changing the node's value does not release the old wide text. Per the row comment, the
    // pointer lasts until that node's next AsWString call.
    JsonDocument d = Parsed(R"({"s":"before"})");
    JsonNode s = d.Member("s");
    const char16_t* before = s.AsWString();
    s.SetString("after");
    EXPECT_EQ(std::u16string(before), u"before");  // valid until the node's next AsWString
    EXPECT_EQ(Wide(s.AsWString()), u"after");
}

TEST(JsonWideText, ViewsOfOneNodeShareItsBuffer)
{
    // Two separate views of one element return the same pointer, so the buffer belongs to the
    // node, not to the view.
    JsonDocument d = Parsed(R"(["one"])");
    const char16_t* first = d.At(0).AsWString();
    const char16_t* second = d.At(0).AsWString();
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::u16string(second), u"one");
}

// The buffers of destroyed nodes are released with them; AddressSanitizer builds turn a
// dangling buffer into a failure here.
TEST(JsonWideText, BuffersGoWithTheirNodes)
{
    // Each round fills the wide buffers of several nodes, then drops those nodes through removal,
    // resize, clear and a fresh parse, and changes one node's value. Fifty rounds give the
    // sanitizer many chances to catch a buffer left behind.
    for (int round = 0; round < 50; ++round) {
        JsonDocument d = Parsed(R"({"a":"x","b":["y",{"c":"z"}],"d":"w"})");
        d.Member("a").AsWString();
        d.Member("b").At(0).AsWString();
        d.Member("b").At(1).Member("c").AsWString();
        d.Member("d").AsWString();
        d.RemoveMember("a");
        d.Member("b").Resize(1);
        d.Member("b").Clear();
        d.Member("d").SetInt(1);
        EXPECT_TRUE(d.Parse(R"({"e":"v"})"));
        EXPECT_EQ(Wide(d.Member("e").AsWString()), u"v");
    }
}

// ---- Parse and Write ----

TEST(JsonParse, EmptyOrNullTextFailsWithoutTouchingTheDocument)
{
    // Empty and null inputs in both encodings, and an empty pointer range, return false and keep
    // the earlier content.
    JsonDocument d = Parsed(R"({"kept":1})");
    EXPECT_FALSE(d.Parse(""));
    EXPECT_FALSE(d.Parse(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(d.Parse(u""));
    EXPECT_FALSE(d.Parse(static_cast<const char16_t*>(nullptr)));
    const char text[] = "[1]";
    EXPECT_FALSE(d.Parse(text, text));
    EXPECT_EQ(Written(d), "{\"kept\":1}\n");
}

TEST(JsonParse, MalformedTextFails)
{
    // Truncated literals, missing colons, trailing commas, unterminated strings, unquoted keys and
    // single quotes are rejected, each in a fresh document.
    const char* cases[] = {
            "{", "[1,", R"({"a" 1})", R"({"a":1,})", "[1,]", "nul", R"("unterminated)", "{a:1}", "'single'",
    };
    for (const char* text : cases) {
        JsonDocument d;
        EXPECT_FALSE(d.Parse(text)) << text;
    }
}

TEST(JsonParse, NestingBeyondTheLibrarysLimitFailsWithoutThrowing)
{
    // Five thousand nested arrays go past the library's depth limit. Parse must return false
    // instead of letting an exception escape.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    JsonDocument d;
    EXPECT_FALSE(d.Parse(deep.c_str()));
}

TEST(JsonParse, RangesCommentsAndWideText)
{
    JsonDocument d;
    const char text[] = "[1,2] trailing text outside the range";
    ASSERT_TRUE(d.Parse(text, text + 5));
    EXPECT_EQ(d.Size(), 2u);

    ASSERT_TRUE(d.Parse("{ // a comment\n \"a\": /* another */ 1 }"));
    EXPECT_EQ(d.Member("a").AsInt(), 1);

    ASSERT_TRUE(d.Parse(u"{\"name\":\"中文\",\"esc\":\"\\u4e2d\"}"));
    EXPECT_EQ(Wide(d.Member("name").AsWString()), u"中文");
    EXPECT_EQ(Wide(d.Member("esc").AsWString()), u"中");

    // wide + 3 spans just the three units of [7].
    const char16_t wide[] = u"[7]xyz";
    ASSERT_TRUE(d.Parse(wide, wide + 3));
    EXPECT_EQ(d.At(0).AsInt(), 7);
}

TEST(JsonWrite, CompactTextNarrowAndWide)
{
    // The expected text puts list first although it was added last, so members are written sorted
    // by name. The wide output matches the narrow output unit for unit. Null output pointers make
    // Write return false.
    JsonDocument d(JsonKindObject);
    d.Member("n").SetInt(1);
    d.Member("s").SetWString(u"中");
    d.Member("list").Append(JsonDocument(true));
    EXPECT_EQ(Written(d), "{\"list\":[true],\"n\":1,\"s\":\"\\u4e2d\"}\n");

    std::u16string wide;
    EXPECT_TRUE(d.Write(&wide));
    EXPECT_EQ(wide, u"{\"list\":[true],\"n\":1,\"s\":\"\\u4e2d\"}\n");

    EXPECT_FALSE(d.Write(static_cast<std::string*>(nullptr)));
    EXPECT_FALSE(d.Write(static_cast<std::u16string*>(nullptr)));
}

// ---- invalid views ----

TEST(JsonInvalidView, EveryOperationIsHarmless)
{
    // An invalid view answers false to IsNull and IsEmpty, reports JsonKindNull, and converts to
    // zero or null pointers. It ignores every setter and container call and stays invalid
    // afterwards. RemoveMember on it gives a null document.
    JsonNode invalid;
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_FALSE(invalid.IsNull());
    EXPECT_EQ(invalid.Kind(), JsonKindNull);
    EXPECT_FALSE(invalid.IsEmpty());
    EXPECT_EQ(invalid.AsCString(), nullptr);
    EXPECT_EQ(invalid.AsWString(), nullptr);
    EXPECT_EQ(invalid.AsInt(), 0);
    EXPECT_EQ(invalid.AsUInt(), 0u);
    EXPECT_EQ(invalid.AsDouble(), 0.0);
    EXPECT_FALSE(invalid.AsBool());
    EXPECT_EQ(invalid.AsInt64(), 0);
    EXPECT_EQ(invalid.AsUInt64(), 0u);
    invalid.SetInt(1);
    invalid.SetWString(u"x");
    invalid.Clear();
    invalid.Resize(2);
    EXPECT_EQ(invalid.Size(), 0u);
    EXPECT_FALSE(invalid.At(0).IsValid());
    EXPECT_FALSE(invalid.Append(JsonDocument(1)).IsValid());
    EXPECT_FALSE(invalid.Member("a").IsValid());
    EXPECT_FALSE(invalid.HasMember("a"));
    EXPECT_TRUE(invalid.MemberNames().empty());
    EXPECT_TRUE(invalid.RemoveMember("a").IsNull());
    EXPECT_FALSE(invalid.IsValid());
}

}  // namespace
