/*
 * Tests that unpack_archive writes a bundle's tree without its top-level directory, and that it
 * refuses archives that reach outside the tree, hold special files, exceed the limits or are
 * damaged. Archives are built in memory and unpacked into an existing directory `new` inside a
 * temporary one, so a file that climbs one level too far lands where a test can look for it. The
 * last test cuts the compressed stream itself, and first has to find where that stream ends in the
 * padded archive.
 */
#include "host/update/unpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include "common/testing/temp_dir.hpp"
#include "host/update/tests/archive_builder.hpp"
#include "host/update/update_error.hpp"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::TempDir;
using namespace testing;

TEST(Unpack, DropsTheTopLevelDirectoryAndKeepsLinksAndModes) {
  TempDir tmp;
  const fs::path out = tmp / "new";
  fs::create_directory(out);
  unpack_archive(make_archive(bundle_entries("0.11.7")), out);

  EXPECT_EQ(read_file(out / "Contents/MacOS/orvane"), "#!/bin/sh\necho '\"0.11.7\"'\n");
  struct stat st {};
  ASSERT_EQ(::stat((out / "Contents/MacOS/orvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // read_symlink gives the link's stored text, so this shows that the relative target was kept as
  // it was.
  EXPECT_EQ(fs::read_symlink(out / "Contents/Frameworks/Kit.framework/Versions/Current"), "A");
  EXPECT_EQ(read_file(out / "Contents/Frameworks/Kit.framework/Kit"), "kit");
  // The hard link's target had its first component dropped too.
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat((out / "Contents/Resources-copy.plist").c_str(), &a), 0);
  ASSERT_EQ(::stat((out / "Contents/Info.plist").c_str(), &b), 0);
  // Equal inode numbers show one file under two names; a copy with the same content would have its
  // own.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_FALSE(fs::exists(out / "Orvane.app"));
}

TEST(Unpack, AcceptsDotSlashNamesAndTheTopDirectoryUnderAnyName) {
  TempDir tmp;
  fs::create_directory(tmp / "new");
  // The "./" entry names no directory of its own. If it counted as the top level, Whatever.app
  // would be a second one and the archive would be refused.
  unpack_archive(make_archive({dir("./"), dir("./Whatever.app/"),
                               file("./Whatever.app/Contents/MacOS/orvane", "x", 0755)}),
                 tmp / "new");
  EXPECT_EQ(read_file(tmp / "new/Contents/MacOS/orvane"), "x");
}

TEST(Unpack, StripsSetuidBits) {
  TempDir tmp;
  fs::create_directory(tmp / "new");
  unpack_archive(make_archive({file("A.app/Contents/MacOS/orvane", "x", 04755)}), tmp / "new");
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "new/Contents/MacOS/orvane").c_str(), &st), 0);
  // The mask 07777 takes in the setuid, setgid and sticky bits, which 0777 would hide.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(Unpack, RefusesUnsafeOrDamagedArchives) {
  const auto good = bundle_entries("0.11.7");
  // Puts the extra entries after a complete good bundle, so that they alone can be the reason for
  // a refusal.
  const auto with = [&](std::vector<Entry> extra) {
    auto entries = good;
    entries.insert(entries.end(), extra.begin(), extra.end());
    return make_archive(entries);
  };
  struct Case {
    const char* what;
    std::string archive;
    const char* message_part;
    // Holds the number of entries and then the number of expanded bytes: {3, 1 << 20} fails on the
    // count, {200'000, 2048} on the 4096-byte file.
    UnpackLimits limits = {};
  };
  const std::string big(4096, 'z');
  // Symlink targets are judged from the link's own directory. For Orvane.app/Contents/up, the
  // first ".." of "../.." reaches the bundle's root and the second leaves it. "Contents/../.."
  // from the root goes down one, up one and then out.
  const Case cases[] = {
      {"dot-dot name", with({file("Orvane.app/../../evil", "x")}), "\"..\""},
      {"dot-dot in the middle", with({file("Orvane.app/Contents/../../evil", "x")}), "\"..\""},
      {"absolute name", with({file("/tmp/orvane-evil", "x")}), "absolute name"},
      {"symlink leaving the bundle", with({symlink("Orvane.app/Contents/up", "../..")}),
       "points outside"},
      {"absolute symlink", with({symlink("Orvane.app/Contents/etc", "/etc")}), "points outside"},
      {"symlink with .. after a name", with({symlink("Orvane.app/x", "Contents/../..")}),
       "points outside"},
      {"hard link outside", with({hardlink("Orvane.app/passwd", "/etc/passwd")}), "absolute"},
      {"hard link to another top", with({hardlink("Orvane.app/f", "Other.app/f")}),
       "outside the bundle"},
      {"second top-level directory", with({file("Other.app/payload", "x")}),
       "more than one top-level"},
      {"file at the top level", with({file("README", "x")}), "more than one top-level"},
      {"character device", with({{Entry::CharDevice, "Orvane.app/Contents/null", "", 0666}}),
       "special file"},
      {"fifo", with({{Entry::Fifo, "Orvane.app/Contents/pipe", "", 0644}}), "special file"},
      {"expands beyond the limit",
       with({file("Orvane.app/big", big)}),
       "expands to more",
       {200'000, 2048}},
      {"too many entries", make_archive(good), "more than 3 entries", {3, 1 << 20}},
      {"plain tar", make_archive(good, Compression::None), "not gzip"},
      {"not an archive", "this is not an archive", ""},
      {"truncated", make_archive(good).substr(0, 60), ""},
      {"empty archive", make_archive({dir("Orvane.app/")}), "holds no files"},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps leftovers of one refused archive from affecting the
    // next.
    TempDir tmp;
    fs::create_directory(tmp / "new");
    try {
      unpack_archive(c.archive, tmp / "new", c.limits);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << c.what << ": " << e.what();
    }
    // With the top directory dropped, Orvane.app/Contents/../../evil would become
    // new/Contents/../../evil, which is this path.
    EXPECT_FALSE(fs::exists(tmp / "evil")) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/orvane-evil")) << c.what;
  }
}

// The archive as the writer leaves it, without the zero bytes that pad the
// file to the writer's block size (the builder pads to 10240 bytes).
std::string compressed_stream_of(const std::string& padded) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  // inflate is called once with Z_FINISH, so the whole expanded archive has to fit into this 1
  // MiB; otherwise the call would not end with Z_STREAM_END. The output itself is not used.
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(padded.data()));
  z.avail_in = static_cast<uInt>(padded.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  // Counts the input bytes consumed up to the end of the gzip trailer, which leaves out the
  // padding.
  const size_t used = z.total_in;
  inflateEnd(&z);
  return padded.substr(0, used);
}

// A download cut short anywhere in its compressed stream is refused, the
// trailer included; cutting only the writer's zero padding leaves the stream,
// and so the tree, whole.
TEST(Unpack, RefusesACompressedStreamCutShortAnywhere) {
  const std::string padded = make_archive(bundle_entries("0.11.7"));
  const std::string stream = compressed_stream_of(padded);
  // The last loop cuts the padded file in half and expects it to unpack, which holds only if the
  // stream ends before the middle.
  ASSERT_LT(stream.size(), padded.size() / 2);
  struct Case {
    const char* what;
    std::string archive;
  };
  // A gzip trailer is 8 bytes, a checksum and a length. Without it all the compressed data is
  // still there, but nothing confirms it.
  const Case cases[] = {
      {"a quarter", stream.substr(0, stream.size() / 4)},
      {"half", stream.substr(0, stream.size() / 2)},
      {"three quarters", stream.substr(0, stream.size() * 3 / 4)},
      {"without its trailer", stream.substr(0, stream.size() - 8)},
      {"one byte short", stream.substr(0, stream.size() - 1)},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    fs::create_directory(tmp / "new");
    try {
      unpack_archive(c.archive, tmp / "new");
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const UpdateError& e) {
      EXPECT_NE(std::string(e.what()).find("unsafe or damaged"), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
  for (const std::string& whole : {stream, padded.substr(0, padded.size() / 2)}) {
    TempDir tmp;
    fs::create_directory(tmp / "new");
    EXPECT_NO_THROW(unpack_archive(whole, tmp / "new")) << whole.size() << " bytes";
    EXPECT_TRUE(fs::exists(tmp / "new/Contents/Info.plist")) << whole.size() << " bytes";
  }
}

}  // namespace
}  // namespace orvane::update
