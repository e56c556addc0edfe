#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace orvane {

// Where host events go (`term-data`, `term-exit`, ...). Implementations are safe
// to call from any thread and deliver events of one emitter in order.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& name, nlohmann::json payload) = 0;
};

}  // namespace orvane
