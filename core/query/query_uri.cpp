// agents:// query URIs: a literal project path and percent-encoded keys.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/output/i18n.hpp"
#include "core/output/safe_text.hpp"
#include "core/query/query.hpp"
#include "core/text/lang.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::query {
namespace {

constexpr std::string_view kPrefix = "agents://";
// Their order here is also the order in which values are checked, so it decides which error is
// reported when several fields are bad.
constexpr std::string_view kKnownKeys[] = {"q", "providers", "roles", "limit"};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
      continue;
    }
    // Needs two characters after the sign, so "a%2" is kept as typed. An escape with a non-hex
    // digit also falls through and is copied literally.
    if (c == '%' && text.size() - i >= 3) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own increment passes the percent sign.
        i += 2;
        continue;
      }
    }
    bytes.push_back(c);
  }
  // Repair waits until all bytes are decoded, since one character may span several escapes, as in
  // "%C3%A9".
  return output::render::lossy_utf8(bytes);
}

}  // namespace quarlo::query

namespace quarlo {

Result<Query> Query::from_uri(std::string_view uri, Lang lang) {
  if (!uri.starts_with(query::kPrefix)) return fail("Invalid query URI");
  std::string_view rest = uri.substr(query::kPrefix.size());
  // If "#" is absent, find returns npos and substr keeps the whole text.
  rest = rest.substr(0, rest.find('#'));
  size_t question = rest.find('?');
  std::string_view path_part = rest.substr(0, question);
  std::string_view query_part =
      question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);

  Query query;
  auto path = query::parse_path_field(path_part, lang);
  if (!path) return fail(path.error());
  query.path = std::move(*path);

  // The map sorts keys and merges repeats, which gives the unknown list its order; the vectors
  // keep each value so that repeats can be detected later.
  std::map<std::string, std::vector<std::string>> values;
  // The final piece sets pos to size + 1, which ends the loop. An empty query makes one pass with
  // an empty piece, which is skipped.
  for (size_t pos = 0; pos <= query_part.size();) {
    size_t amp = query_part.find('&', pos);
    if (amp == std::string_view::npos) amp = query_part.size();
    std::string_view piece = query_part.substr(pos, amp - pos);
    pos = amp + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    // Decoding follows the splitting, so an encoded "&" or "=" is data. Only the first "="
    // separates: "q=a=b" has the value "a=b".
    std::string key = query::percent_decode(piece.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : query::percent_decode(piece.substr(eq + 1));
    values[key].push_back(std::move(value));
  }

  std::string unknown;
  // Unknown keys are reported before any repeat or bad value is looked at.
  for (const auto& [key, _] : values) {
    if (std::ranges::find(query::kKnownKeys, key) != std::end(query::kKnownKeys)) continue;
    if (!unknown.empty()) unknown += ", ";
    unknown += key;
  }
  if (!unknown.empty()) {
    return fail(output::i18n::t(Msg::QUERY_ERROR_UNKNOWN_FIELD, lang, {{"field", unknown}}));
  }

  for (std::string_view key : query::kKnownKeys) {
    auto found = values.find(std::string(key));
    if (found == values.end()) continue;
    if (found->second.size() > 1) {
      return fail(
          output::i18n::t(Msg::QUERY_ERROR_DUPLICATE_FIELD, lang, {{"field", std::string(key)}}));
    }
    std::string_view value = quarlo::text::trim(found->second.front());
    if (key == "q") {
      // A blank q leaves the keyword unset, whereas a blank value for the other keys is rejected
      // by its parser.
      if (!value.empty()) query.keyword = std::string(value);
    } else if (key == "providers") {
      auto providers = query::parse_providers_field(value, lang);
      if (!providers) return fail(providers.error());
      query.providers = std::move(*providers);
    } else if (key == "roles") {
      auto roles = query::parse_roles_field(value, lang);
      if (!roles) return fail(roles.error());
      query.roles = std::move(*roles);
    } else {
      auto limit = query::parse_limit_field(value, lang);
      if (!limit) return fail(limit.error());
      query.limit = *limit;
    }
  }
  return query;
}

}  // namespace quarlo
