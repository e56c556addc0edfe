#pragma once
// A report as the intake hands it to a store: with what its body holds for
// the portal's tables already taken out.
#include "server/src/report_extract.hpp"
#include "server/src/store/store.hpp"

namespace orvane::server::testing {

inline Report ready(Report report) {
  report.found = extract_stored_report(report.kind, report.body);
  return report;
}

}  // namespace orvane::server::testing
