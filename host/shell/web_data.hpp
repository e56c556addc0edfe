#pragma once
// The web view's own data and cache folders hold the page's storage (the
// install token and the agent's token among it): they are the owner's only.
#include <filesystem>

namespace orvane::shell {

// Creates `folder` when missing and leaves it and every folder below it 0700,
// every file below it 0600. Failures are ignored: a folder that cannot be
// tightened is no reason to keep the window from opening.
void keep_private(const std::filesystem::path& folder);

// keep_private for the web view's data and cache folders (named after the
// program, under the user's data and cache folders).
void keep_web_data_private();

}  // namespace orvane::shell
