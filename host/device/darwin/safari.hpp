#pragma once
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

namespace orvane::device::darwin {

// Appends the Safari extension records found in one `pluginkit -m -A -v -p` report
// to `records`, skipping Apple's own and identifiers already in `seen`, up to the
// limit of 100 records.
void add_pluginkit_records(std::string_view report, std::set<std::string>& seen,
                           nlohmann::json& records);

// The Safari extensions registered for the three Safari extension points.
nlohmann::json safari_extensions();

}  // namespace orvane::device::darwin
