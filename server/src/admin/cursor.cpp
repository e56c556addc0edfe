/*
 * Packs the place where a list page ended into URL-safe text, and reads it back from the query
 * along with the page size. encode_cursor writes a JSON array of sort value and id as unpadded
 * base64; decode_cursor checks for that same shape, since the text comes back from the client.
 * page_request throws Invalid for a malformed limit or cursor and keeps the defaults for empty
 * ones.
 */
#include "server/src/admin/cursor.hpp"

#include <sodium.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "server/src/json_input.hpp"

namespace orvane::server {
namespace {

constexpr auto kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
constexpr std::size_t kMaxCursorBytes = 1024;

}  // namespace

std::string encode_cursor(const Keyset& keyset) {
  nlohmann::json doc = nlohmann::json::array();
  std::visit([&](const auto& v) { doc.push_back(v); }, keyset.value);
  doc.push_back(keyset.id);
  const auto text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The macro's length counts the terminating NUL, so the string is cut at that NUL after
  // encoding.
  std::string out(sodium_base64_ENCODED_LEN(text.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), kVariant);
  out.resize(out.find('\0'));
  return out;
}

std::optional<Keyset> decode_cursor(std::string_view text) {
  if (text.empty() || text.size() > kMaxCursorBytes) return std::nullopt;
  // Base64 decodes to fewer bytes than it has characters, so the text's own size is room enough.
  // With no end pointer passed, libsodium fails on trailing characters it cannot decode.
  std::string raw(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, kVariant) != 0)
    return std::nullopt;
  raw.resize(length);
  auto doc = parse_json(raw, 2);
  if (!doc || !doc->is_array() || doc->size() != 2 || !(*doc)[1].is_number_integer())
    return std::nullopt;
  Keyset out;
  out.id = (*doc)[1].get<std::int64_t>();
  if ((*doc)[0].is_string())
    out.value = (*doc)[0].get<std::string>();
  else if ((*doc)[0].is_number_integer())
    out.value = (*doc)[0].get<std::int64_t>();
  else
    return std::nullopt;
  return out;
}

PageRequest page_request(const Target& target) {
  PageRequest out;
  const auto limit = target.param("limit");
  if (!limit.empty()) {
    int value = 0;
    const auto [end, ec] = std::from_chars(limit.data(), limit.data() + limit.size(), value);
    // from_chars stops at the first character that is not a digit: "50x" gives 50 without an
    // error, and the end check is what refuses it.
    if (ec != std::errc() || end != limit.data() + limit.size() || value < 1 ||
        value > kMaxPageSize) {
      throw Invalid("limit must be a number from 1 to " + std::to_string(kMaxPageSize));
    }
    out.limit = value;
  }
  const auto cursor = target.param("cursor");
  if (!cursor.empty()) {
    out.after = decode_cursor(cursor);
    if (!out.after) throw Invalid("cursor is not valid");
  }
  return out;
}

}  // namespace orvane::server
