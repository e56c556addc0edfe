// minisign: the first line of the input is read as the base64 public key
// setting, the second as the base64 signature file, the rest as the signed
// data. The signature is also checked against a fixed trusted key, so mutated
// signatures reach the verification itself. Invariant: every refusal is an
// UpdateError.
#include <cstdint>
#include <string_view>

#include "host/update/minisign.hpp"
#include "host/update/update_error.hpp"

namespace {

using namespace orvane::update;

// The public key of the golden fixtures (host/update/tests/fixtures/test.pub).
constexpr std::string_view kTrustedKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTQwRDQwMkU3MDNCOUM0MQpSV1JCbkR0d0xrQU5s"
    "SkdQWk93Tk1BSTBGVzhSMG94SXdHWHREd3ZWWkorU3ptWkw3UDNUYXI4Ngo=";

std::string_view next_line(std::string_view& input) {
  const size_t end = input.find('\n');
  const auto line = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

template <typename Action>
void refused_only_as_update_error(Action action) {
  try {
    action();
  } catch (const UpdateError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const PublicKey trusted = parse_public_key(kTrustedKey);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto key_line = next_line(input);
  const auto signature_line = next_line(input);
  (void)decode_base64(key_line);
  refused_only_as_update_error([&] {
    const PublicKey key = parse_public_key(key_line);
    verify_signature(input, signature_line, key);
  });
  refused_only_as_update_error([&] { verify_signature(input, signature_line, trusted); });
  return 0;
}
