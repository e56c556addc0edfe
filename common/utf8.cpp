#include "common/utf8.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace orvane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or 0 with `bad` set to the
// length of the maximal subpart to replace.
size_t sequence_length(std::string_view s, size_t i, size_t& bad) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) return 0;
    const uint8_t b = byte(i + k);
    const uint8_t min = k == 1 ? lo : 0x80;
    const uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    bad = k + 1;
  }
  return need;
}

// Length of a well-formed sequence at `i` (a non-ASCII lead byte), or 0: the
// common cases without loops, for the hot path of utf8_lossy.
inline size_t well_formed_length(const unsigned char* s, size_t n, size_t i) {
  const unsigned char b0 = s[i];
  const auto continuation = [&](size_t k) { return (s[i + k] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return i + 1 < n && continuation(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (i + 2 >= n || !continuation(1) || !continuation(2)) return 0;
    if ((b0 == 0xE0 && s[i + 1] < 0xA0) || (b0 == 0xED && s[i + 1] > 0x9F)) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (i + 3 >= n || !continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if ((b0 == 0xF0 && s[i + 1] < 0x90) || (b0 == 0xF4 && s[i + 1] > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

uint32_t decode_at(std::string_view s, size_t i, size_t len) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_white_space(uint32_t cp) {
  static constexpr std::array<uint32_t, 25> kSpaces = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (uint32_t s : kSpaces)
    if (s == cp) return true;
  return false;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  // Runs on every read of a fast-writing agent: well-formed runs are copied in
  // bulk and ASCII is skipped eight bytes at a time.
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  std::string out;
  size_t run_start = 0;  // start of the well-formed run not yet copied
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      const uint64_t high = word & 0x8080808080808080ULL;
      if (high != 0) {
        if constexpr (std::endian::native == std::endian::little) i += std::countr_zero(high) / 8;
        break;
      }
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    if (const size_t length = well_formed_length(s, n, i)) {
      i += length;
      continue;
    }
    size_t bad = 1;
    sequence_length(bytes, i, bad);
    if (out.empty()) out.reserve(n + 16);
    out.append(bytes.data() + run_start, i - run_start);
    out.append(kReplacement);
    i += bad;
    run_start = i;
  }
  if (run_start == 0) return std::string(bytes);
  out.append(bytes.data() + run_start, n - run_start);
  return out;
}

std::size_t utf8_incomplete_suffix(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
    const auto lead = static_cast<uint8_t>(bytes[n - k]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    // A lead byte: incomplete when it wants more than the k bytes there are and
    // what follows it is valid so far. sequence_length reports the valid prefix
    // of a cut sequence in `bad`.
    std::size_t valid_prefix = 0;
    if (lead < 0xC2 || lead > 0xF4 || sequence_length(bytes, n - k, valid_prefix) != 0) return 0;
    return valid_prefix == k ? k : 0;
  }
  return 0;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 1;
    const size_t len = sequence_length(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string_view trim_unicode(std::string_view text) {
  // Assumes valid UTF-8 (callers decode first); invalid bytes are never white space.
  size_t begin = 0;
  while (begin < text.size()) {
    size_t bad = 1;
    const size_t len = sequence_length(text, begin, bad);
    if (len == 0 || !is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    size_t bad = 1;
    const size_t len = sequence_length(text, start, bad);
    if (len != end - start || !is_white_space(decode_at(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kWs = " \t\n\r\f\v";
  const size_t begin = text.find_first_not_of(kWs);
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(kWs);
  return text.substr(begin, end - begin + 1);
}

}  // namespace orvane
