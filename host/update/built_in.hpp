#pragma once
// The process's updater, configured from the built-in settings.
#include "host/update/updater.hpp"

namespace orvane::update {

// Built on first use from the built-in server URL, public key and version, with
// the running program's path as it is at that moment (call it at start-up,
// before any update can replace the bundle). Thread-safe.
const Updater& built_in_updater();

}  // namespace orvane::update
