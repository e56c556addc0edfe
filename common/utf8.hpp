#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// Decodes bytes from the outside world as UTF-8, replacing each maximal invalid
// subsequence with U+FFFD (the same rule as the WHATWG decoder). Never throws.
std::string utf8_lossy(std::string_view bytes);

// The length (0 to 3) of the end of `bytes` that begins a character and could
// still be completed by the bytes that follow: a stream decoded in pieces keeps
// it for the next piece instead of turning it into U+FFFD.
std::size_t utf8_incomplete_suffix(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Removes leading and trailing Unicode white space (the White_Space property).
std::string_view trim_unicode(std::string_view text);

// Removes leading and trailing ASCII white space.
std::string_view trim_ascii(std::string_view text);

}  // namespace orvane
