#include "codec/Json.h"

#include <json/json.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "util/Text.h"

namespace {

constexpr std::string_view kInt64Tag = "#i64/";
constexpr std::string_view kBytesTag = "#byte/";

// The UTF-16 texts that AsWString hands out, one per node that was asked. The library's
// value type has no room for them, so they live beside the trees, keyed by node address.
// Every operation of this layer that destroys nodes forgets their texts first, so a text
// never outlives its node and a new node at a recycled address starts without one.
class WideTextTable {
public:
    const char16_t* Store(const Json::Value* node, std::u16string text)
    {
        std::lock_guard guard(lock_);
        std::u16string& slot = texts_[node];
        slot = std::move(text);
        return slot.c_str();
    }

    // Forgets the texts of node and of everything below it.
    void ForgetTree(const Json::Value& node)
    {
        std::lock_guard guard(lock_);
        if (!texts_.empty())
            ForgetTreeLocked(node);
    }

    // Forgets the texts of everything below node, keeping node's own: the node survives
    // when only its value is replaced.
    void ForgetBelow(const Json::Value& node)
    {
        std::lock_guard guard(lock_);
        if (!texts_.empty())
            ForgetBelowLocked(node);
    }

private:
    void ForgetTreeLocked(const Json::Value& node)
    {
        texts_.erase(&node);
        ForgetBelowLocked(node);
    }

    void ForgetBelowLocked(const Json::Value& node)
    {
        if (!node.isArray() && !node.isObject())
            return;
        for (const Json::Value& child : node)
            ForgetTreeLocked(child);
    }

    // Guards texts_: documents may be read and dropped on any thread.
    std::mutex lock_;
    std::unordered_map<const Json::Value*, std::u16string> texts_;
};

WideTextTable& WideTexts()
{
    // Never destroyed: a document with static storage may die after it at exit.
    static WideTextTable* const table = std::make_unique<WideTextTable>().release();
    return *table;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The UTF-8 text of a library string, embedded zero bytes included.
std::string_view StringOf(const Json::Value& value)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!value.getString(&begin, &end))
        return {};
    return {begin, static_cast<size_t>(end - begin)};
}

bool Contains(const Json::Value& tree, const Json::Value* node)
{
    if (&tree == node)
        return true;
    if (!tree.isArray() && !tree.isObject())
        return false;
    for (const Json::Value& child : tree) {
        if (Contains(child, node))
            return true;
    }
    return false;
}

// Reals reach the full unsigned range by converting the upper half through the signed one.
uint64_t RealToUInt64(double value)
{
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (value >= 0 && value < kTwoTo63)
        return static_cast<uint64_t>(value);
    if (value >= kTwoTo63 && value < 2 * kTwoTo63)
        return static_cast<uint64_t>(value - kTwoTo63) + (uint64_t{1} << 63);
    if (value < 0 && value >= -kTwoTo63)
        return static_cast<uint64_t>(static_cast<int64_t>(value));
    return 0;  // NaN and magnitudes beyond 64 bits have no sensible value
}

}  // namespace

// ---- JsonNode: queries ----

bool JsonNode::IsNull() const { return node_ && Kind() == JsonKindNull; }

JsonKind JsonNode::Kind() const
{
    if (!node_)
        return JsonKindNull;
    switch (node_->type()) {
    case Json::intValue:
        return JsonKindInt;
    case Json::uintValue:
        return JsonKindUInt;
    case Json::realValue:
        return JsonKindReal;
    case Json::booleanValue:
        return JsonKindBool;
    case Json::arrayValue:
        return JsonKindArray;
    case Json::objectValue:
        return JsonKindObject;
    case Json::stringValue: {
        const std::string_view text = StringOf(*node_);
        if (StartsWithNoCase(text, kInt64Tag))
            return JsonKindInt64;
        if (StartsWithNoCase(text, kBytesTag))
            return JsonKindBytes;
        return JsonKindString;
    }
    default:
        return JsonKindNull;
    }
}

bool JsonNode::IsEmpty() const { return node_ && node_->empty(); }

const char* JsonNode::AsCString() const
{
    if (!node_ || !node_->isString())
        return nullptr;
    return node_->asCString();
}

const char16_t* JsonNode::AsWString() const
{
    if (!node_ || !node_->isString())
        return nullptr;
    return WideTexts().Store(node_, Utf8ToWide(StringOf(*node_)));
}

std::u16string JsonNode::AsWStringWhole() const
{
    if (!node_ || !node_->isString())
        return {};
    return Utf8ToWide(StringOf(*node_));
}

int JsonNode::AsInt() const
{
    try {
        return node_ ? node_->asInt() : 0;
    } catch (const Json::Exception&) {
        return 0;
    }
}

unsigned JsonNode::AsUInt() const
{
    try {
        return node_ ? node_->asUInt() : 0;
    } catch (const Json::Exception&) {
        return 0;
    }
}

double JsonNode::AsDouble() const
{
    try {
        return node_ ? node_->asDouble() : 0;
    } catch (const Json::Exception&) {
        return 0;
    }
}

bool JsonNode::AsBool() const
{
    try {
        return node_ ? node_->asBool() : false;
    } catch (const Json::Exception&) {
        return false;
    }
}

int64_t JsonNode::AsInt64() const
{
    const char* text = AsCString();
    if (!text || !StartsWithNoCase(text, kInt64Tag))
        return 0;
    // strtoll reads like atoll (leading blanks, a sign, digits up to the first other
    // character) and saturates on overflow.
    return std::strtoll(text + kInt64Tag.size(), nullptr, 10);
}

uint64_t JsonNode::AsUInt64() const
{
    switch (Kind()) {
    case JsonKindInt:
        // Exact; a negative value wraps as it does for a "#i64/" text.
        return static_cast<uint64_t>(node_->asInt64());
    case JsonKindUInt:
        return node_->asUInt64();
    case JsonKindReal:
        return RealToUInt64(node_->asDouble());
    case JsonKindInt64: {
        // Unsigned values above the signed range are written by SetUInt64 too; read them
        // unsigned so that they survive the round trip.
        const char* digits = AsCString() + kInt64Tag.size();
        const char* first = digits + std::strspn(digits, " \t\n\v\f\r");
        if (*first == '-')
            return static_cast<uint64_t>(AsInt64());
        return std::strtoull(first, nullptr, 10);
    }
    default:
        return 0;
    }
}

// ---- JsonNode: setters ----

namespace {

// Replaces node's value; the nodes below it die, so their texts go first.
void Replace(Json::Value* node, Json::Value value)
{
    if (!node)
        return;
    WideTexts().ForgetBelow(*node);
    *node = std::move(value);
}

}  // namespace

void JsonNode::SetBool(bool value) { Replace(node_, Json::Value(value)); }

void JsonNode::SetInt(int value) { Replace(node_, Json::Value(value)); }

void JsonNode::SetUInt(unsigned value) { Replace(node_, Json::Value(value)); }

void JsonNode::SetDouble(double value) { Replace(node_, Json::Value(value)); }

void JsonNode::SetInt64(int64_t value)
{
    std::string text;
    PrintfToString(text, "#i64/%" PRId64, value);
    Replace(node_, Json::Value(text));
}

void JsonNode::SetUInt64(uint64_t value)
{
    std::string text;
    PrintfToString(text, "#i64/%" PRIu64, value);
    Replace(node_, Json::Value(text));
}

void JsonNode::SetString(const char* utf8) { Replace(node_, Json::Value(utf8 ? utf8 : "")); }

void JsonNode::SetWString(const char16_t* text) { Replace(node_, Json::Value(WideToUtf8(text))); }

// ---- JsonNode: structure ----

void JsonNode::Attach(const JsonNode& node)
{
    if (!node_) {
        node_ = node.node_;
        return;
    }
    if (!node.node_ || node.node_ == node_)
        return;
    // Copy before forgetting: node may lie below this one.
    Json::Value copy(*node.node_);
    Replace(node_, std::move(copy));
}

bool JsonNode::Swap(JsonNode other)
{
    if (!node_ || !other.node_)
        return false;
    if (node_ == other.node_)
        return true;
    // Swapping a node with one of its own descendants would hang a tree inside itself.
    if (Contains(*node_, other.node_) || Contains(*other.node_, node_))
        return false;
    node_->swap(*other.node_);
    return true;
}

void JsonNode::Clear()
{
    if (!node_ || !(node_->isNull() || node_->isArray() || node_->isObject()))
        return;
    WideTexts().ForgetBelow(*node_);
    node_->clear();
}

void JsonNode::Resize(unsigned count)
{
    if (!node_ || !(node_->isNull() || node_->isArray()))
        return;
    for (auto element = node_->begin(); element != node_->end(); ++element) {
        if (element.index() >= count)
            WideTexts().ForgetTree(*element);
    }
    node_->resize(count);
}

unsigned JsonNode::Size() const { return node_ && node_->isArray() ? node_->size() : 0; }

JsonNode JsonNode::At(unsigned index)
{
    if (!node_ || !(node_->isNull() || node_->isArray()))
        return JsonNode();
    return JsonNode(&(*node_)[index]);
}

JsonNode JsonNode::Append(const JsonNode& node)
{
    if (!node_ || !node.node_ || !(node_->isNull() || node_->isArray()))
        return JsonNode();
    // Copy first: node may be this array or lie inside it.
    Json::Value copy(*node.node_);
    return JsonNode(&node_->append(std::move(copy)));
}

JsonNode JsonNode::Member(const char* name)
{
    if (!node_ || !name || !(node_->isNull() || node_->isObject()))
        return JsonNode();
    return JsonNode(&(*node_)[name]);
}

JsonNode JsonNode::Member(const char16_t* name)
{
    if (!name || !*name)
        return JsonNode();
    return Member(WideToUtf8(name).c_str());
}

JsonDocument JsonNode::RemoveMember(const char* name)
{
    JsonDocument removed;
    if (!node_ || !name || !node_->isObject())
        return removed;
    if (const Json::Value* member = node_->find(name, name + std::strlen(name)))
        WideTexts().ForgetTree(*member);
    node_->removeMember(name, removed.node_);
    return removed;
}

bool JsonNode::HasMember(const char* name) const { return node_ && name && node_->isObject() && node_->isMember(name); }

std::vector<std::string> JsonNode::MemberNames() const
{
    if (!node_ || !node_->isObject())
        return {};
    return node_->getMemberNames();
}

bool operator==(const JsonNode& a, const JsonNode& b)
{
    if (!a.node_ || !b.node_)
        return a.node_ == b.node_;
    return *a.node_ == *b.node_;
}

bool operator<(const JsonNode& a, const JsonNode& b)
{
    if (!a.node_ || !b.node_)
        return !a.node_ && b.node_;
    return *a.node_ < *b.node_;
}

// ---- JsonDocument ----

namespace {

Json::Value EmptyValueOf(JsonKind kind)
{
    switch (kind) {
    case JsonKindNull:
    case JsonKindInt:
    case JsonKindUInt:
    case JsonKindReal:
    case JsonKindString:
    case JsonKindBool:
    case JsonKindArray:
    case JsonKindObject:
        return Json::Value(static_cast<Json::ValueType>(kind));
    case JsonKindBytes:
        return Json::Value(std::string(kBytesTag));
    case JsonKindInt64:
        return Json::Value(std::string(kInt64Tag) + "0");
    }
    return Json::Value();  // a code the library does not define
}

// The document's tree is reached only through node_, which JsonNode keeps as a raw pointer
// (views copy it freely); the document alone creates and deletes it, here and in the
// destructor.
Json::Value* NewValue(Json::Value value) { return std::make_unique<Json::Value>(std::move(value)).release(); }

}  // namespace

JsonDocument::JsonDocument(JsonKind kind) : JsonNode(NewValue(EmptyValueOf(kind))) {}

JsonDocument::JsonDocument(bool value) : JsonNode(NewValue(Json::Value(value))) {}

JsonDocument::JsonDocument(int value) : JsonNode(NewValue(Json::Value(value))) {}

JsonDocument::JsonDocument(unsigned value) : JsonNode(NewValue(Json::Value(value))) {}

JsonDocument::JsonDocument(double value) : JsonNode(NewValue(Json::Value(value))) {}

JsonDocument::JsonDocument(const char* utf8) : JsonNode(NewValue(Json::Value(utf8 ? utf8 : ""))) {}

JsonDocument::JsonDocument(const char* begin, const char* end)
        : JsonNode(NewValue(begin && end > begin ? Json::Value(begin, end) : Json::Value("")))
{
}

JsonDocument::JsonDocument(const JsonDocument& other) : JsonDocument(static_cast<const JsonNode&>(other)) {}

JsonDocument::JsonDocument(const JsonNode& other)
        : JsonNode(NewValue(ValueOf(other) ? Json::Value(*ValueOf(other)) : Json::Value()))
{
}

JsonDocument::~JsonDocument()
{
    if (node_)
        WideTexts().ForgetTree(*node_);
    std::unique_ptr<Json::Value> owned(node_);
    node_ = nullptr;
}

JsonDocument& JsonDocument::operator=(const JsonDocument& other) { return *this = static_cast<const JsonNode&>(other); }

JsonDocument& JsonDocument::operator=(const JsonNode& other)
{
    const Json::Value* source = ValueOf(other);
    if (source == node_)
        return *this;
    // Copy before forgetting: other may lie inside this document.
    Json::Value copy = source ? Json::Value(*source) : Json::Value();
    Replace(node_, std::move(copy));
    return *this;
}

bool JsonDocument::Parse(const char* text, const char* end)
{
    if (!text)
        return false;
    if (!end)
        end = text + std::strlen(text);
    if (end <= text)
        return false;
    WideTexts().ForgetBelow(*node_);
    try {
        Json::Reader reader;
        return reader.parse(text, end, *node_, /*collectComments=*/true);
    } catch (const Json::Exception&) {
        return false;  // nesting deeper than the library allows
    }
}

bool JsonDocument::Parse(const char16_t* text, const char16_t* end)
{
    if (!text)
        return false;
    const std::u16string_view range = end ? std::u16string_view(text, end > text ? static_cast<size_t>(end - text) : 0)
                                          : std::u16string_view(text);
    if (range.empty())
        return false;
    const std::string utf8 = WideToUtf8(range);
    return Parse(utf8.data(), utf8.data() + utf8.size());
}

bool JsonDocument::Write(std::string* out) const
{
    if (!out)
        return false;
    Json::FastWriter writer;
    *out = writer.write(*node_);
    return true;
}

bool JsonDocument::Write(std::u16string* out) const
{
    if (!out)
        return false;
    std::string utf8;
    Write(&utf8);
    *out = Utf8ToWide(utf8);
    return true;
}
