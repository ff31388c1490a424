// A thin object layer over jsoncpp for reading the portal's JSON answers.
//
// JsonNode is a non-owning view of one value node; JsonDocument owns a whole tree. Views of
// members and elements point into their tree and are valid as long as the tree is. On top
// of the library's value kinds the layer recognises two tagged string forms, "#i64/<decimal>"
// for 64-bit integers and "#byte/..." for byte data, and converts between the library's
// UTF-8 text and the client's UTF-16 strings.
//
// Error policy: results, never exceptions. An operation on an invalid view does nothing and
// returns false, 0, null or an invalid view; so does an operation the library refuses (a
// member of an array, a conversion out of range). Test the kind before converting when 0
// could be a real value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Json {
class Value;
}

// Kind codes as Kind() returns them: the library's kinds 0 to 7, then the two tagged forms.
enum JsonKind : int {
    JsonKindNull = 0,
    JsonKindInt = 1,
    JsonKindUInt = 2,
    JsonKindReal = 3,
    JsonKindString = 4,  // a string that carries neither tag
    JsonKindBool = 5,
    JsonKindArray = 6,
    JsonKindObject = 7,
    JsonKindBytes = 10,  // a string starting with "#byte/" (ASCII case ignored)
    JsonKindInt64 = 11,  // a string starting with "#i64/" (ASCII case ignored)
};

class JsonDocument;

class JsonNode {
public:
    JsonNode() = default;  // an invalid view

    bool IsValid() const { return node_ != nullptr; }
    bool IsNull() const;
    bool IsSameNode(const JsonNode& other) const { return node_ == other.node_; }

    JsonKind Kind() const;
    bool IsBool() const { return Kind() == JsonKindBool; }
    bool IsInt() const { return Kind() == JsonKindInt; }
    bool IsUInt() const { return Kind() == JsonKindUInt; }
    bool IsInt64() const { return Kind() == JsonKindInt64; }
    bool IsReal() const { return Kind() == JsonKindReal; }
    bool IsString() const { return Kind() == JsonKindString; }  // false for tagged strings
    bool IsArray() const { return Kind() == JsonKindArray; }
    bool IsObject() const { return Kind() == JsonKindObject; }
    bool IsBytes() const { return Kind() == JsonKindBytes; }
    // Null, or an array or object without elements.
    bool IsEmpty() const;

    // The UTF-8 text of any string node, tagged or not; null for other kinds. Owned by the
    // node.
    const char* AsCString() const;
    // The same text in UTF-16, kept in a buffer that belongs to this node: it stays valid
    // until the next AsWString on the same node or until the node is destroyed (its
    // document dies, or an operation of this layer replaces or removes it or a parent's
    // elements). Null for other kinds.
    const char16_t* AsWString() const;
    // The whole UTF-16 text as a value: a NUL character inside it is kept, where a reader of
    // the pointers above stops. Empty for other kinds.
    std::u16string AsWStringWhole() const;
    int AsInt() const;
    unsigned AsUInt() const;
    double AsDouble() const;
    bool AsBool() const;
    // The value of a "#i64/" string (read like atoll, saturating); 0 for anything else.
    int64_t AsInt64() const;
    // Integers, reals (fractions cut off) and "#i64/" strings as unsigned 64-bit values;
    // negative values wrap as a signed 64-bit integer taken as unsigned; 0 for the rest.
    uint64_t AsUInt64() const;

    // Each replaces the node's value (and drops what it held).
    void SetBool(bool value);
    void SetInt(int value);
    void SetUInt(unsigned value);
    void SetDouble(double value);
    void SetInt64(int64_t value);  // as the tagged string "#i64/<decimal>"
    void SetUInt64(uint64_t value);  // as the tagged string "#i64/<decimal>"
    void SetString(const char* utf8);  // null: an empty string
    void SetWString(const char16_t* text);  // null: an empty string

    // An invalid view starts pointing at node; a valid one takes a copy of node's value
    // (unless node is invalid).
    void Attach(const JsonNode& node);
    // Exchanges the two nodes' values. False, with nothing changed, when either view is
    // invalid or one node lies inside the other.
    bool Swap(JsonNode other);

    // Removes the elements of an array or object.
    void Clear();
    // Resizes an array (a null node becomes one).
    void Resize(unsigned count);
    // The element count of an array; 0 for every other kind.
    unsigned Size() const;
    // Element index, created with its predecessors when missing (a null node becomes an
    // array). Invalid for other kinds.
    JsonNode At(unsigned index);
    // Appends a copy of node's value to an array (a null node becomes one) and returns the
    // new element. Invalid when node is invalid or this is not an array.
    JsonNode Append(const JsonNode& node);
    // The member named name, created with a null value when missing (a null node becomes an
    // object). Invalid for other kinds and for a null name; the UTF-16 form also for an
    // empty name.
    JsonNode Member(const char* name);
    JsonNode Member(const char16_t* name);
    // Removes the member and returns its value (null when there was none).
    JsonDocument RemoveMember(const char* name);
    // Tests for a member without creating it.
    bool HasMember(const char* name) const;
    // The member names of an object; empty for every other kind.
    std::vector<std::string> MemberNames() const;

    // The library's value comparison; an invalid view equals only an invalid view and
    // orders before every valid one.
    friend bool operator==(const JsonNode& a, const JsonNode& b);
    friend bool operator<(const JsonNode& a, const JsonNode& b);
    friend bool operator>(const JsonNode& a, const JsonNode& b) { return b < a; }
    friend bool operator<=(const JsonNode& a, const JsonNode& b) { return !(b < a); }
    friend bool operator>=(const JsonNode& a, const JsonNode& b) { return !(a < b); }

protected:
    // Views are only ever made over nodes of trees that a JsonDocument owns, so the UTF-16
    // buffers of AsWString are always released with their nodes.
    explicit JsonNode(Json::Value* node) : node_(node) {}
    static Json::Value* ValueOf(const JsonNode& node) { return node.node_; }

    Json::Value* node_ = nullptr;
};

class JsonDocument : public JsonNode {
public:
    // The library's empty value of that kind; JsonKindInt64 gives "#i64/0", JsonKindBytes the
    // bare tag "#byte/", an undefined code a null value.
    explicit JsonDocument(JsonKind kind = JsonKindNull);
    explicit JsonDocument(bool value);
    explicit JsonDocument(int value);
    explicit JsonDocument(unsigned value);
    explicit JsonDocument(double value);
    explicit JsonDocument(const char* utf8);  // null: an empty string
    JsonDocument(const char* begin, const char* end);
    // Deep copies; an invalid source gives a null value.
    JsonDocument(const JsonDocument& other);
    explicit JsonDocument(const JsonNode& other);
    ~JsonDocument();

    // Deep copies other's value into this document; an invalid source makes it null.
    JsonDocument& operator=(const JsonDocument& other);
    JsonDocument& operator=(const JsonNode& other);

    // Parses UTF-8 JSON (comments allowed) from text up to end, or to its terminating zero
    // when end is null. A null or empty text is false and leaves the document untouched;
    // after another failure the document holds whatever the library left.
    bool Parse(const char* text, const char* end = nullptr);
    // The same for UTF-16 text, converted to UTF-8 first.
    bool Parse(const char16_t* text, const char16_t* end = nullptr);

    // The compact form of the value, ending with a line feed as the library writes it.
    // False only when out is null.
    bool Write(std::string* out) const;
    bool Write(std::u16string* out) const;
};
