#pragma once
#include <string>

namespace orvane {

// The text every command reports for an operating-system failure:
// the C library's description followed by " (os error <n>)".
std::string os_error_text(int error_number);

}  // namespace orvane
