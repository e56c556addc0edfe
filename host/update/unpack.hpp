#pragma once
// Safe unpacking of an update archive (gzip-compressed tar) from memory.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orvane::update {

struct UnpackLimits {
  uint64_t max_entries = 200'000;
  uint64_t max_expanded_bytes = 4ull << 30;  // 4 GiB
};

// Unpacks `archive` into the existing empty directory `destination`, dropping
// the first path component of every name, so the contents of the archive's one
// top-level directory become the contents of `destination`.
// Refused (UpdateError): other formats; entries outside one common top-level
// directory; absolute names or ".." components; symbolic links whose target
// leaves `destination`; hard links to names outside it; devices, FIFOs and
// sockets; more entries or expanded bytes than `limits` allow; an archive with
// nothing in it. On failure `destination` may hold a partial tree; the caller
// removes it.
void unpack_archive(std::string_view archive, const std::filesystem::path& destination,
                    const UnpackLimits& limits = {});

}  // namespace orvane::update
