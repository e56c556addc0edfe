// The update archive unpacker: any bytes are unpacked into a fresh directory
// inside a private jail directory, which is removed afterwards. Input that is
// not gzip is compressed here first, so that mutations reach the tar entries
// rather than only breaking the gzip checksum. Invariants:
// every refusal is an UpdateError, nothing appears in the jail beside the
// destination, every symbolic link inside resolves inside the destination, and
// no file inside is a hard link to a file elsewhere.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>

#include "host/update/unpack.hpp"
#include "host/update/update_error.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane::update;

// Small limits keep every run short and off the disk.
constexpr UnpackLimits kLimits{1000, 8u << 20};

// `tar` as one gzip member.
std::string gzip(std::string_view tar) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, tar.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(tar.data()));
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A tree is written and removed per input: in memory when the system offers
// it, since a shared disk makes that the slowest part of a run.
fs::path scratch_dir() {
  if (std::getenv("TMPDIR") == nullptr && fs::is_directory("/dev/shm")) return "/dev/shm";
  return fs::temp_directory_path();
}

fs::path make_jail() {
  static const fs::path scratch = scratch_dir();
  std::string pattern = (scratch / "orvane-unpack-fuzz.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

bool inside(const fs::path& root, const fs::path& path) {
  const auto relative = path.lexically_normal().lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

void check_tree(const fs::path& jail, const fs::path& destination) {
  for (const auto& entry : fs::directory_iterator(jail))
    if (entry.path() != destination) std::abort();  // written beside the destination
  std::map<ino_t, nlink_t> links_seen;
  for (const auto& entry : fs::recursive_directory_iterator(destination)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) std::abort();
    if (S_ISLNK(st.st_mode)) {
      const fs::path target = fs::read_symlink(entry.path());
      if (target.is_absolute() || !inside(destination, entry.path().parent_path() / target))
        std::abort();
    } else if (S_ISREG(st.st_mode)) {
      links_seen[st.st_ino] = st.st_nlink;
    } else if (!S_ISDIR(st.st_mode)) {
      std::abort();  // a device, FIFO or socket
    }
  }
  // Each regular file's link count is made up of names inside the destination.
  std::map<ino_t, nlink_t> names;
  for (const auto& entry : fs::recursive_directory_iterator(destination)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++names[st.st_ino];
  }
  for (const auto& [inode, count] : links_seen)
    if (names[inode] != count) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path jail = make_jail();
  const fs::path destination = jail / "new";
  fs::create_directory(destination);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string archive = input.starts_with("\x1f\x8b") ? std::string(input) : gzip(input);
  try {
    unpack_archive(archive, destination, kLimits);
  } catch (const UpdateError&) {
  }
  check_tree(jail, destination);
  fs::remove_all(jail);
  return 0;
}
