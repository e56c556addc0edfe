#include "host/terminal/output_text.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace orvane::terminal {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting with the non-ASCII byte at `i`,
// or 0 with `bad` set to the length of the maximal subpart to replace.
inline std::size_t sequence_length(const unsigned char* s, std::size_t n, std::size_t i,
                                   std::size_t& bad) {
  const unsigned char b0 = s[i];
  bad = 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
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
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= n) return 0;
    const unsigned char b = s[i + k];
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    bad = k + 1;
  }
  return need;
}

// Length of a well-formed sequence at `i` (starting with a non-ASCII byte), or
// 0; the common cases without loops.
inline std::size_t well_formed_length(const unsigned char* s, std::size_t n, std::size_t i) {
  const unsigned char b0 = s[i];
  const auto continuation = [&](std::size_t k) { return (s[i + k] & 0xC0) == 0x80; };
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

}  // namespace

std::string output_text(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  std::size_t run_start = 0;  // start of the well-formed run not yet copied
  std::size_t i = 0;
  while (i < n) {
    // ASCII eight bytes at a time, up to the first byte that is not.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      const std::uint64_t high = word & 0x8080808080808080ULL;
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
    if (const std::size_t length = well_formed_length(s, n, i)) {
      i += length;
      continue;
    }
    std::size_t bad;
    sequence_length(s, n, i, bad);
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

}  // namespace orvane::terminal
