#pragma once

namespace orvane::terminal {

// The one agent terminal session of the host. Registered empty at start-up.
class Term {
 public:
  Term() = default;
  Term(const Term&) = delete;
  Term& operator=(const Term&) = delete;
};

}  // namespace orvane::terminal
