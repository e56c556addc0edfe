/*
 * Makes folder trees private to their owner, either one given folder or the program's own two
 * under the user's data and cache folders.
 */
#include "host/shell/web_data.hpp"

#include <glib.h>
#include <sys/stat.h>

namespace orvane::shell {

void keep_private(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(folder, error);
  ::chmod(folder.c_str(), 0700);
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_symlink(error)) continue;  // never follow a link out of the folder
    if (it->is_directory(error))
      ::chmod(it->path().c_str(), 0700);
    else if (it->is_regular_file(error))
      ::chmod(it->path().c_str(), 0600);
  }
}

void keep_web_data_private() {
  const char* program = g_get_prgname();
  // An empty name would make the path the user's whole data or cache folder, and the walk would
  // change the modes of everything in it.
  if (program == nullptr || *program == '\0') return;
  for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()})
    keep_private(std::filesystem::path(base) / program);
}

}  // namespace orvane::shell
