/*
 * Fills the shared identity and about records with the values a Linux machine supplies; the
 * architecture is asked of the kernel on each call.
 */
#include "host/device/linux/identity.hpp"

#include <sys/utsname.h>

#include "host/device/identity.hpp"

namespace orvane::device::linux {

nlohmann::json identity() {
  return identity_record("linux");
}

nlohmann::json about_info() {
  return about_record("linux", machine_arch(), false);
}

std::string machine_arch() {
  struct utsname name;
  if (::uname(&name) != 0 || name.machine[0] == '\0') return "unknown";
  return name.machine;
}

}  // namespace orvane::device::linux
