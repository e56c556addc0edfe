#pragma once
// Identity and about information as a Linux machine reports them.
#include <nlohmann/json.hpp>
#include <string>

namespace orvane::device::linux {

// The identity record with platform "linux".
nlohmann::json identity();

// The about record: platform "linux", arch the kernel's machine name, and
// `signed` false: a Linux build carries no code signature the host could check
// (updates are verified with minisign before they are installed).
nlohmann::json about_info();

// The machine's architecture as the kernel names it ("x86_64", "aarch64");
// "unknown" when the kernel does not answer.
std::string machine_arch();

}  // namespace orvane::device::linux
