// The JSON value model used everywhere: null, boolean, number, text, array,
// object. A number keeps the exact text it was read or built from, so integers
// of any size and the written form of floats survive; an object keeps its keys
// in insertion order (a repeated key keeps its first position, last value).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quarlo {

// A JSON number held as its literal text. The non-finite values travel as the
// reserved texts "1e+999" (+inf), "-1e+999" (-inf) and "1e+9999" (NaN).
class JsonNumber {
 public:
  JsonNumber() : text_("0") {}
  // The decimal text of `value`.
  static JsonNumber from_int(std::int64_t value);
  // The shortest round-trip text of a finite double, always with a "." or an
  // exponent (8.0, never 8); non-finite doubles give the reserved texts.
  static JsonNumber from_double(double value);
  // `text` must be a valid JSON number literal; none otherwise.
  static std::optional<JsonNumber> from_text(std::string_view text);
  // No validation: for texts already known to be JSON number literals.
  static JsonNumber from_literal(std::string text) { return JsonNumber(std::move(text), 0); }

  const std::string& text() const { return text_; }
  // The text read as a decimal integer in the signed 64-bit range, else none.
  std::optional<std::int64_t> as_int64() const;
  // The text read as a double, only when the result is finite.
  std::optional<double> as_double() const;
  // True when the text contains ".", "e" or "E" (the non-finite texts included).
  bool has_float_text() const;

  // The reserved texts of the non-finite values, the one place they are
  // spelled out.
  static constexpr std::string_view kInfinity = "1e+999";
  static constexpr std::string_view kMinusInfinity = "-1e+999";
  static constexpr std::string_view kNaN = "1e+9999";
  // The non-finite value a reserved text stands for (+inf, -inf or NaN);
  // none for every other text.
  static std::optional<double> non_finite(std::string_view text);
  std::optional<double> non_finite() const { return non_finite(text_); }
  // The word a reserved text is written as in JSON ("Infinity", "-Infinity",
  // "NaN"); none for every other text.
  static std::optional<std::string_view> non_finite_word(std::string_view text);

  bool operator==(const JsonNumber&) const = default;

 private:
  JsonNumber(std::string text, int) : text_(std::move(text)) {}
  std::string text_;
};

class JsonValue;
using JsonArray = std::vector<JsonValue>;

// Insertion-ordered map from text keys to values.
class JsonObject {
 public:
  using Entry = std::pair<std::string, JsonValue>;

  JsonObject();
  JsonObject(std::initializer_list<Entry> entries);
  JsonObject(const JsonObject&);
  JsonObject(JsonObject&&) noexcept;
  JsonObject& operator=(const JsonObject&);
  JsonObject& operator=(JsonObject&&) noexcept;
  ~JsonObject();

  // An object of `entries` in their order, a repeated key keeping its first
  // position and its last value. Linear in the number of entries.
  static JsonObject from_entries(std::vector<Entry>&& entries);

  // The member named `key`, or null.
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Sets `key`: a new key goes last, an existing one keeps its position.
  void insert(std::string key, JsonValue value);
  // The member named `key`, inserted as null when missing.
  JsonValue& operator[](std::string_view key);
  // Reserves room for `count` entries.
  void reserve(std::size_t count);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  // Mutable iteration may change values, never keys.
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // Equal when both hold the same entries in the same order.
  bool operator==(const JsonObject& other) const;

 private:
  void rebuild_index();
  // The slot for `key`: the existing member, or a new null member placed last.
  JsonValue& insert_slot(std::string&& key, bool& inserted);
  std::vector<Entry> entries_;
  // Key -> position for objects of more than a dozen entries, kept up to date
  // by every change (never built by a lookup, so reading an object shared
  // between threads writes nothing); null for smaller objects.
  struct Index;
  std::unique_ptr<Index> index_;
};

class JsonValue {
 public:
  using Storage =
      std::variant<std::nullptr_t, bool, JsonNumber, std::string, JsonArray, JsonObject>;

  JsonValue() : v_(nullptr) {}
  JsonValue(std::nullptr_t) : v_(nullptr) {}
  JsonValue(bool b) : v_(b) {}
  JsonValue(JsonNumber n) : v_(std::move(n)) {}
  JsonValue(std::int64_t n) : v_(JsonNumber::from_int(n)) {}
  JsonValue(int n) : v_(JsonNumber::from_int(n)) {}
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(std::string_view s) : v_(std::string(s)) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(JsonArray a) : v_(std::move(a)) {}
  JsonValue(JsonObject o) : v_(std::move(o)) {}

  // What a value holds, for switches: a new or reordered alternative of
  // Storage fails to compile (see below) rather than changing their meaning.
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind() const { return static_cast<Kind>(v_.index()); }

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_number() const { return std::holds_alternative<JsonNumber>(v_); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_array() const { return std::holds_alternative<JsonArray>(v_); }
  bool is_object() const { return std::holds_alternative<JsonObject>(v_); }

  // Typed access: null when the value is of another kind.
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const JsonNumber* as_number() const { return std::get_if<JsonNumber>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const JsonArray* as_array() const { return std::get_if<JsonArray>(&v_); }
  const JsonObject* as_object() const { return std::get_if<JsonObject>(&v_); }
  JsonArray* as_array() { return std::get_if<JsonArray>(&v_); }
  JsonObject* as_object() { return std::get_if<JsonObject>(&v_); }
  std::string* as_string() { return std::get_if<std::string>(&v_); }

  // Member lookup: null when this is no object or has no such member.
  const JsonValue* get(std::string_view key) const;
  // Follows a chain of member names: v.path({"payload", "type"}).
  const JsonValue* path(std::initializer_list<std::string_view> keys) const;
  // The member's text when it is a text, else none.
  std::optional<std::string_view> get_string(std::string_view key) const;

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  bool operator==(const JsonValue& other) const { return v_ == other.v_; }

 private:
  Storage v_;
};

namespace json_value_detail {
template <JsonValue::Kind kind, class T>
constexpr bool holds =
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(kind), JsonValue::Storage>,
                   T>;
}  // namespace json_value_detail
static_assert(json_value_detail::holds<JsonValue::Kind::null, std::nullptr_t> &&
              json_value_detail::holds<JsonValue::Kind::boolean, bool> &&
              json_value_detail::holds<JsonValue::Kind::number, JsonNumber> &&
              json_value_detail::holds<JsonValue::Kind::string, std::string> &&
              json_value_detail::holds<JsonValue::Kind::array, JsonArray> &&
              json_value_detail::holds<JsonValue::Kind::object, JsonObject> &&
              std::variant_size_v<JsonValue::Storage> == 6);

}  // namespace quarlo
