/*
 * Unpacks a gzip-compressed tar held in memory into a directory, refusing whatever could write
 * outside it or exceed the limits. Unpacker::run reads one header at a time and hands it to
 * extract, which checks the name, link target, type and size before rewriting the entry's path
 * under the root and passing it to libarchive's disk writer. Counters and the common top-level
 * name build up across entries, so one Unpacker serves one archive. Every refusal is an exception
 * that stops at the current entry and leaves earlier ones on disk.
 */
#include "host/update/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/update/update_error.hpp"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;

// Being noreturn lets callers go on as if the tested condition holds, and lets extract use it as
// one arm of a conditional expression.
[[noreturn]] void refuse(const std::string& why) {
  throw UpdateError("the update archive is unsafe or damaged: " + why);
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Splits on '/' and drops empty and "." parts, so "./app//bin/" gives "app" and "bin". ".." is
// kept for the callers to judge.
std::vector<std::string> components_of(std::string_view name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t slash = name.find('/', start);
    const auto part = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Splits an entry name into its top-level directory and the rest; refuses
// absolute names and ".." anywhere.
std::pair<std::string, std::string> split_name(const char* raw, const char* what) {
  if (raw == nullptr || *raw == '\0') refuse(std::string("an entry has no ") + what);
  const std::string_view name(raw);
  if (name.front() == '/') refuse("absolute name " + std::string(name));
  const auto parts = components_of(name);
  // Names such as "./" have no components; the empty pair makes extract handle them like the
  // top-level directory.
  if (parts.empty()) return {"", ""};
  std::string rest;
  for (size_t i = 0; i < parts.size(); ++i) {
    // This test comes before the skip of index 0, so a leading ".." is refused as well.
    if (parts[i] == "..") refuse("name with a \"..\" component: " + std::string(name));
    if (i == 0) continue;
    if (!rest.empty()) rest += '/';
    rest += parts[i];
  }
  return {parts[0], rest};
}

// True when `target`, read from the directory holding the link at `link` (both
// relative to the bundle root), names something inside the bundle. ".." is
// allowed only at the start of the target: after a name it would be resolved
// through whatever that name is on disk, which may itself be a link.
bool symlink_stays_inside(const std::string& link, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // The link name must have at least one component or this subtraction would wrap; extract returns
  // early on an empty name. For "Contents/a/link" the depth is 2, so "../../x" is accepted and
  // "../../../x" refused.
  size_t depth = components_of(link).size() - 1;  // the link's own directory
  bool descended = false;
  for (const auto& part : components_of(target)) {
    if (part != "..") {
      descended = true;
    } else if (descended || depth == 0) {
      return false;
    } else {
      --depth;
    }
  }
  return true;
}

class Unpacker {
 public:
  // The root is resolved first because the writer refuses symbolic links along a path, which would
  // include one in the destination itself. canonical throws a filesystem_error if the directory
  // does not exist.
  Unpacker(const fs::path& destination, const UnpackLimits& limits)
      : root_(fs::canonical(destination)), limits_(limits) {}

  void run(std::string_view bytes) {
    // Both handles are owned, so a refusal anywhere below frees them.
    Reader reader(archive_read_new(), archive_read_free);
    Writer writer(archive_write_disk_new(), archive_write_free);
    if (!reader || !writer) refuse("out of memory");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Paths reaching the writer are already checked and made absolute under the
    // root; the writer still refuses to follow symbolic links or "..".
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
      refuse(error_of(reader.get()));

    archive_entry* entry = nullptr;
    while (true) {
      const int rc = archive_read_next_header(reader.get(), &entry);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) refuse(error_of(reader.get()));
      // Counts each header, the top-level directory's included; with a limit of 3 the fourth is
      // refused.
      if (++entries_ > limits_.max_entries)
        refuse("more than " + std::to_string(limits_.max_entries) + " entries");
      // libarchive knows the format only once a header has been read, so the check waits for the
      // first entry and runs before anything is written.
      if (!format_checked_) check_format(reader.get());
      extract(reader.get(), writer.get(), entry);
    }
    // The top-level directory entry is not counted, so an archive with nothing else is refused
    // here.
    if (written_ == 0) refuse("it holds no files");
    // libarchive puts off some directory times and permissions until close, so this step can still
    // fail and has to be checked.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) refuse(error_of(writer.get()));
  }

 private:
  static std::string error_of(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unreadable archive";
  }

  // Only gzip-compressed tar is accepted.
  void check_format(archive* reader) {
    format_checked_ = true;
    if (archive_filter_code(reader, 0) != ARCHIVE_FILTER_GZIP) refuse("it is not gzip-compressed");
    if ((archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_TAR)
      refuse("it is not a tar archive");
  }

  // The first non-empty top-level name becomes the one that all later entries must share.
  void check_top(const std::string& top, const char* name) {
    if (top.empty()) return;
    if (!top_) top_ = top;
    if (*top_ != top) refuse("more than one top-level directory (" + *top_ + ", " + name + ")");
  }

  void extract(archive* reader, archive* writer, archive_entry* entry) {
    const char* raw_name = archive_entry_pathname(entry);
    const auto [top, name] = split_name(raw_name, "name");
    check_top(top, raw_name);
    // A hard link is recognised by having a target, not by its file type, so it is tested before
    // the type.
    const char* hardlink = archive_entry_hardlink(entry);
    const auto type = archive_entry_filetype(entry);
    if (name.empty()) {
      // The top-level directory itself: its name and mode are not used.
      if (hardlink != nullptr || (type != AE_IFDIR && type != 0))
        refuse("the top-level entry " + std::string(raw_name) + " is not a directory");
      return archive_read_data_skip(reader) == ARCHIVE_OK ? void() : refuse(error_of(reader));
    }

    if (hardlink != nullptr) {
      const auto [link_top, link_name] = split_name(hardlink, "hard-link target");
      if (link_top != top || link_name.empty())
        refuse("hard link " + std::string(raw_name) + " points outside the bundle");
      // Hard-link targets are named from the archive root, so they lose the top-level component
      // and gain the root just as entry names do. Symbolic-link targets stay as written, being
      // relative to the link.
      archive_entry_set_hardlink(entry, (root_ / link_name).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !symlink_stays_inside(name, target))
        refuse("symbolic link " + std::string(raw_name) + " points outside the bundle");
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      refuse("special file " + std::string(raw_name));
    }

    const int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    // Refuses on the declared size before the file is created. The subtraction cannot wrap because
    // copy_data keeps expanded_ within the limit: with a limit of 100 and 70 used, a size of 31 is
    // refused.
    if (size < 0 || static_cast<uint64_t>(size) > limits_.max_expanded_bytes - expanded_)
      refuse("it expands to more than " + std::to_string(limits_.max_expanded_bytes) + " bytes");

    // raw_name points into the entry, so it must not be read after this call.
    archive_entry_set_pathname(entry, (root_ / name).c_str());
    // No set-user-id, set-group-id or sticky bits from a download.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    // libarchive's codes fall with severity, so this lets warnings pass and refuses failed and
    // fatal results.
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) refuse(error_of(writer));
    copy_data(reader, writer);
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN) refuse(error_of(writer));
    ++written_;
  }

  // Counts the bytes actually produced, whatever size the header declared. Blocks are written at
  // their own offsets, so gaps in sparse files are kept. Entries without data end at the first
  // read.
  void copy_data(archive* reader, archive* writer) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      const int rc = archive_read_data_block(reader, &block, &size, &offset);
      if (rc == ARCHIVE_EOF) return;
      if (rc != ARCHIVE_OK) refuse(error_of(reader));
      // Tested before adding and before writing, which keeps expanded_ from ever passing the
      // limit.
      if (size > limits_.max_expanded_bytes - expanded_)
        refuse("it expands to more than " + std::to_string(limits_.max_expanded_bytes) + " bytes");
      expanded_ += size;
      if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
        refuse(error_of(writer));
    }
  }

  fs::path root_;
  UnpackLimits limits_;
  std::optional<std::string> top_;
  uint64_t entries_ = 0;
  // Never above limits_.max_expanded_bytes; both size checks subtract on that basis.
  uint64_t expanded_ = 0;
  uint64_t written_ = 0;
  bool format_checked_ = false;
};

}  // namespace

void unpack_archive(std::string_view archive, const fs::path& destination,
                    const UnpackLimits& limits) {
  // A fresh Unpacker for each call starts the counters and top-level name from nothing.
  Unpacker(destination, limits).run(archive);
}

}  // namespace orvane::update
