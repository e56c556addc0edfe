/*
 * Lets a test describe an archive as a list of entries and get its bytes back as a string, without
 * touching the disk. The small helpers fill in entries, and make_archive writes them in list order
 * through libarchive, whose output callback appends to the string. The bundle list at the end is
 * ordinary data, so a test can alter or remove entries before packing it.
 */
#pragma once
// Builds gzip-compressed tar archives in memory for the tests (libarchive).
#include <archive.h>
#include <archive_entry.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::update::testing {

// Names and targets are not checked, so unusual archives can be described too. CharDevice and Fifo
// have no helper and are filled in directly.
struct Entry {
  enum Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo } kind = File;
  std::string name;
  std::string content;  // file content, or the link target
  int mode = 0644;
};

inline Entry file(std::string name, std::string content, int mode = 0644) {
  return {Entry::File, std::move(name), std::move(content), mode};
}
inline Entry dir(std::string name) {
  return {Entry::Dir, std::move(name), "", 0755};
}
// The target is stored as given and is relative to the link's own directory, such as "A" next to
// `Versions/Current`.
inline Entry symlink(std::string name, std::string target) {
  return {Entry::Symlink, std::move(name), std::move(target), 0777};
}
// Unlike a symlink's, this target is the full name of another entry in the archive, counted from
// the archive's root.
inline Entry hardlink(std::string name, std::string target) {
  return {Entry::Hardlink, std::move(name), std::move(target), 0644};
}

enum class Compression { Gzip, None };

// Throws std::runtime_error when libarchive does not accept an entry's header.
inline std::string make_archive(const std::vector<Entry>& entries,
                                Compression compression = Compression::Gzip) {
  archive* a = archive_write_new();
  if (compression == Compression::Gzip) archive_write_add_filter_gzip(a);
  // Plain ustar headers are written where they suffice, with pax extensions only for what ustar
  // cannot hold.
  archive_write_set_format_pax_restricted(a);
  std::string out;
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        // `user` is the address of `out`. Returning the full size tells libarchive that the whole
        // block was taken.
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    // A fixed time keeps the entries' timestamps independent of when the test runs.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size stands in the tar header, ahead of the data, so it must be set before the
        // header is written; libarchive takes no more data than it announces.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case Entry::Hardlink:
        // A hard link is a regular file entry with a link target. It carries no data of its own,
        // which is why only File entries reach the data call below.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case Entry::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, 0x0103);  // like /dev/null
        break;
      case Entry::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK)
      throw std::runtime_error(archive_error_string(a));
    if (e.kind == Entry::File && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing pushes the buffered data, the end of the tar and the gzip trailer through the
  // callback, so `out` is complete only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// An Info.plist as the build writes it, declaring `version`.
inline std::string info_plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleIdentifier</key>\n  <string>com.orvane.host</string>\n"
         "  <key>CFBundleShortVersionString</key>\n  <string>" +
         version + "</string>\n</dict>\n</plist>\n";
}

// A small bundle "Orvane.app" whose program is a shell script printing `version`
// as a JSON string, so a test can tell which build it is running. Its
// Info.plist declares `declared` (by default the same version).
inline std::vector<Entry> bundle_entries(const std::string& version,
                                         std::optional<std::string> declared = std::nullopt) {
  // The hard link comes after the Info.plist it names, so its target already exists when entries
  // are extracted in order. `Kit.framework` and its `Versions` have no entries of their own; an
  // extractor has to create them for `Versions/A`.
  return {
      dir("Orvane.app/"),
      dir("Orvane.app/Contents/"),
      dir("Orvane.app/Contents/MacOS/"),
      file("Orvane.app/Contents/MacOS/orvane", "#!/bin/sh\necho '\"" + version + "\"'\n", 0755),
      file("Orvane.app/Contents/Info.plist", info_plist(declared.value_or(version))),
      dir("Orvane.app/Contents/Frameworks/"),
      dir("Orvane.app/Contents/Frameworks/Kit.framework/Versions/A/"),
      file("Orvane.app/Contents/Frameworks/Kit.framework/Versions/A/Kit", "kit"),
      symlink("Orvane.app/Contents/Frameworks/Kit.framework/Versions/Current", "A"),
      symlink("Orvane.app/Contents/Frameworks/Kit.framework/Kit", "Versions/Current/Kit"),
      hardlink("Orvane.app/Contents/Resources-copy.plist", "Orvane.app/Contents/Info.plist"),
  };
}

}  // namespace orvane::update::testing
