/*
 * Implements JSON numbers kept as text and objects kept as a vector of entries in insertion order.
 * A number's text is parsed again on each typed read. Objects of up to 12 entries are searched
 * linearly; larger ones also carry a hash index of positions into the vector, which any operation
 * that adds or replaces entries must keep in step. insert() and operator[] share insert_slot(),
 * while from_entries() folds repeated keys in a whole batch. JsonValue's member lookups build on
 * JsonObject::find().
 */
#include "core/json/value.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>

namespace quarlo {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool valid_number_literal(std::string_view t) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  if (i < n && t[i] == '-') ++i;
  if (i >= n) return false;
  // A leading zero must stand alone: for "01" the scan stops after the 0 and the final length
  // check rejects it.
  if (t[i] == '0') {
    ++i;
  } else if (t[i] >= '1' && t[i] <= '9') {
    while (i < n && is_digit(t[i])) ++i;
  } else {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (i >= n || !is_digit(t[i])) return false;
    while (i < n && is_digit(t[i])) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= n || !is_digit(t[i])) return false;
    while (i < n && is_digit(t[i])) ++i;
  }
  return i == n;
}

// For a number text that std::from_chars reports out of range: true when the
// value is too large (an infinity), false when it is too small (a zero).
bool overflows(std::string_view t) {
  // For example, "1e400" gives 1 + 400 = 401, too large, while "0.001e-400" gives -2 - 400 = -402,
  // too small.
  std::size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
  // Decimal magnitude: count of integer digits after leading zeros, or minus
  // the zeros right after the point, plus the exponent.
  long long magnitude = 0;
  bool seen_nonzero = false;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    if (t[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++magnitude;
  }
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && is_digit(t[i]); ++i) {
      if (t[i] != '0') {
        seen_nonzero = true;
        break;
      }
      if (!seen_nonzero) --magnitude;
    }
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  if (!seen_nonzero) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    long long exponent = 0;
    for (; i < t.size() && is_digit(t[i]); ++i) {
      // Digits past this bound are skipped, so the exponent stays below 10^10 and cannot overflow.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[i] - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

}  // namespace

// ---- JsonNumber ----

JsonNumber JsonNumber::from_int(std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return JsonNumber(std::string(buf, res.ptr), 0);
}

JsonNumber JsonNumber::from_double(double value) {
  // to_chars would write words such as "nan" or "inf", which are not JSON number text, so these
  // cases go first.
  if (std::isnan(value)) return JsonNumber(std::string(kNaN), 0);
  if (std::isinf(value)) return JsonNumber(std::string(value > 0 ? kInfinity : kMinusInfinity), 0);
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, res.ptr);
  // A whole number such as 8 comes out as "8" and becomes "8.0"; "1e+30" already reads as a float.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return JsonNumber(std::move(text), 0);
}

std::optional<double> JsonNumber::non_finite(std::string_view text) {
  if (text == kInfinity) return std::numeric_limits<double>::infinity();
  if (text == kMinusInfinity) return -std::numeric_limits<double>::infinity();
  if (text == kNaN) return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

std::optional<std::string_view> JsonNumber::non_finite_word(std::string_view text) {
  if (text == kInfinity) return "Infinity";
  if (text == kMinusInfinity) return "-Infinity";
  if (text == kNaN) return "NaN";
  return std::nullopt;
}

std::optional<JsonNumber> JsonNumber::from_text(std::string_view text) {
  if (!valid_number_literal(text)) return std::nullopt;
  return JsonNumber(std::string(text), 0);
}

std::optional<std::int64_t> JsonNumber::as_int64() const {
  std::string_view t = text_;
  if (t.empty()) return std::nullopt;
  std::size_t start = t[0] == '-' ? 1 : 0;
  if (start == t.size()) return std::nullopt;
  for (std::size_t i = start; i < t.size(); ++i) {
    if (!is_digit(t[i])) return std::nullopt;
  }
  std::int64_t value = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), value);
  // Digits alone can still be out of range: 9223372036854775808 gives none.
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
  return value;
}

std::optional<double> JsonNumber::as_double() const {
  std::string_view t = text_;
  if (t.empty() || t[0] == '+') return std::nullopt;
  double value = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), value);
  // from_chars sets ptr past the whole number even when it is out of range, so this check can come
  // first.
  if (res.ptr != t.data() + t.size()) return std::nullopt;
  if (res.ec == std::errc::result_out_of_range) {
    // An out-of-range result leaves value unchanged, so the direction is worked out from the text:
    // "1e400" gives none, "-1e-400" gives -0.0.
    if (overflows(t)) return std::nullopt;
    return t[0] == '-' ? -0.0 : 0.0;
  }
  // from_chars also accepts "inf" and "nan", which from_literal() does not keep out.
  if (res.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool JsonNumber::has_float_text() const { return text_.find_first_of(".eE") != std::string::npos; }

// ---- JsonObject ----

// Open-addressing table of entry positions. Keys are not copied: a slot holds
// the position of its entry and the key's hash, and a probe compares the key
// stored in the entry, so the table survives reallocation of the entries.
struct JsonObject::Index {
  struct Slot {
    // Compared before the key, so a slot with another hash is passed over without reading its
    // entry.
    std::size_t hash;
    std::uint32_t pos;  // position + 1; 0 marks an empty slot
  };
  std::vector<Slot> slots;
  std::size_t used = 0;

  static std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

  // Position of `key` among `entries`, or npos.
  std::size_t lookup(const std::vector<Entry>& entries, std::string_view key) const {
    // The slot count is a power of two, so the mask replaces a modulo: with 16 slots, hash 18
    // starts at slot 2. The table must have an empty slot, or the search for a missing key would
    // not end.
    const std::size_t mask = slots.size() - 1;
    const std::size_t h = hash_of(key);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots[i];
      if (s.pos == 0) return npos;
      if (s.hash == h && entries[s.pos - 1].first == key) return s.pos - 1;
    }
  }

  // Does not look for duplicates or grow the table; the caller sees to both.
  void add(std::size_t hash, std::size_t pos) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      if (slots[i].pos == 0) {
        slots[i] = Slot{hash, static_cast<std::uint32_t>(pos + 1)};
        ++used;
        return;
      }
    }
  }

  // Makes room for `count` entries at a load factor of at most 1/2.
  bool needs_growth(std::size_t count) const { return count * 2 > slots.size(); }

  void rebuild(const std::vector<Entry>& entries) {
    // 13 entries need at least 28 slots and get 32; the 17th entry then exceeds half of that and
    // brings a rebuild with 64.
    std::size_t cap = 16;
    while (cap < entries.size() * 2 + 2) cap *= 2;
    slots.assign(cap, Slot{0, 0});
    used = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) add(hash_of(entries[i].first), i);
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

namespace {
// Objects up to this size are searched linearly; larger ones get an index.
constexpr std::size_t kIndexThreshold = 12;

// Key equality that settles most unequal keys without a library call.
bool same_key(const std::string& a, const std::string& b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a.back() == b.back() && a == b));
}
}  // namespace

JsonObject::JsonObject() = default;

JsonObject::JsonObject(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) insert(e.first, e.second);
}

JsonObject::JsonObject(const JsonObject& other) : entries_(other.entries_) {
  // The index is owned by one object, so the copy builds its own from the copied entries.
  if (other.index_) rebuild_index();
}

JsonObject::JsonObject(JsonObject&& other) noexcept
    : entries_(std::move(other.entries_)), index_(std::move(other.index_)) {
  other.entries_.clear();
}

JsonObject& JsonObject::operator=(const JsonObject& other) {
  if (this == &other) return *this;
  entries_ = other.entries_;
  index_.reset();
  if (other.index_) rebuild_index();
  return *this;
}

JsonObject& JsonObject::operator=(JsonObject&& other) noexcept {
  if (this == &other) return *this;
  entries_ = std::move(other.entries_);
  index_ = std::move(other.index_);
  // A moved-from vector may still hold elements; clearing it leaves an empty object that matches
  // its null index.
  other.entries_.clear();
  return *this;
}

// Defined here, where Index is complete, because unique_ptr needs the full type to delete it.
JsonObject::~JsonObject() = default;

void JsonObject::rebuild_index() {
  if (entries_.size() <= kIndexThreshold) {
    index_.reset();
    return;
  }
  if (!index_) index_ = std::make_unique<Index>();
  index_->rebuild(entries_);
}

JsonObject JsonObject::from_entries(std::vector<Entry>&& entries) {
  JsonObject obj;
  obj.entries_ = std::move(entries);
  const std::size_t n = obj.entries_.size();
  if (n <= kIndexThreshold) {
    // Small: pairwise, folding each repeated key into its first occurrence.
    std::size_t kept = 0;
    // For a=1, b=2, a=3 the third entry matches position 0, giving a=3, b=2 with kept at 2.
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& key = obj.entries_[i].first;
      std::size_t j = 0;
      while (j < kept && !same_key(obj.entries_[j].first, key)) ++j;
      // In the second branch, kept++ counts a new key even when it already stands in its place;
      // the comparison only avoids moving an entry onto itself.
      if (j < kept) {
        obj.entries_[j].second = std::move(obj.entries_[i].second);
      } else if (kept++ != i) {
        obj.entries_[kept - 1] = std::move(obj.entries_[i]);
      }
    }
    obj.entries_.erase(obj.entries_.begin() + static_cast<std::ptrdiff_t>(kept),
                       obj.entries_.end());
    return obj;
  }
  // Large: index the kept entries as they are compacted.
  obj.index_ = std::make_unique<Index>();
  Index& index = *obj.index_;
  // Sized for all n entries up front, so the loop need not check for growth.
  std::size_t cap = 16;
  while (cap < n * 2 + 2) cap *= 2;
  index.slots.assign(cap, Index::Slot{0, 0});
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t pos = index.lookup(obj.entries_, obj.entries_[i].first);
    // lookup() only sees positions below `kept`, all compacted already.
    if (pos != Index::npos) {
      obj.entries_[pos].second = std::move(obj.entries_[i].second);
      continue;
    }
    if (kept != i) obj.entries_[kept] = std::move(obj.entries_[i]);
    // The hash is taken from the compacted entry, since the key at i may have been moved away.
    index.add(Index::hash_of(obj.entries_[kept].first), kept);
    ++kept;
  }
  obj.entries_.erase(obj.entries_.begin() + static_cast<std::ptrdiff_t>(kept), obj.entries_.end());
  // Repeats may shrink the object: 20 entries with 10 distinct keys end without an index.
  if (kept <= kIndexThreshold) obj.index_.reset();
  return obj;
}

// The pointer refers into the entry vector, so adding a key can invalidate it.
const JsonValue* JsonObject::find(std::string_view key) const {
  if (index_) {
    const std::size_t pos = index_->lookup(entries_, key);
    return pos == Index::npos ? nullptr : &entries_[pos].second;
  }
  for (const auto& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
  return const_cast<JsonValue*>(static_cast<const JsonObject*>(this)->find(key));
}

JsonValue& JsonObject::insert_slot(std::string&& key, bool& inserted) {
  if (JsonValue* existing = find(key)) {
    inserted = false;
    return *existing;
  }
  inserted = true;
  // Must be computed before the key is moved into the entry.
  const std::size_t hash = index_ ? Index::hash_of(key) : 0;
  entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                        std::forward_as_tuple());
  if (index_) {
    // A rebuild indexes the new entry as well, so add() is needed only when the table stays.
    if (index_->needs_growth(entries_.size())) {
      index_->rebuild(entries_);
    } else {
      index_->add(hash, entries_.size() - 1);
    }
  } else if (entries_.size() > kIndexThreshold) {
    rebuild_index();
  }
  return entries_.back().second;
}

void JsonObject::insert(std::string key, JsonValue value) {
  bool inserted = false;
  insert_slot(std::move(key), inserted) = std::move(value);
}

JsonValue& JsonObject::operator[](std::string_view key) {
  // Looking first avoids building a std::string for a key that is present. The returned reference
  // lasts until an insertion reallocates the entries.
  if (JsonValue* existing = find(key)) return *existing;
  bool inserted = false;
  return insert_slot(std::string(key), inserted);
}

void JsonObject::reserve(std::size_t count) { entries_.reserve(count); }

bool JsonObject::operator==(const JsonObject& other) const { return entries_ == other.entries_; }

// ---- JsonValue ----

const JsonValue* JsonValue::get(std::string_view key) const {
  const JsonObject* obj = as_object();
  return obj == nullptr ? nullptr : obj->find(key);
}

const JsonValue* JsonValue::path(std::initializer_list<std::string_view> keys) const {
  // An empty list of keys returns this value itself.
  const JsonValue* cur = this;
  for (std::string_view key : keys) {
    cur = cur->get(key);
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

std::optional<std::string_view> JsonValue::get_string(std::string_view key) const {
  const JsonValue* member = get(key);
  if (member == nullptr) return std::nullopt;
  const std::string* s = member->as_string();
  if (s == nullptr) return std::nullopt;
  // The view points into the member's string and lasts only while that is unchanged.
  return std::string_view(*s);
}

}  // namespace quarlo
