/*
 * Holds the host's commands by name and stands between a caller's JSON and the code that acts on
 * it. A call goes through validate, which finds the row and checks the arguments, and then through
 * run, which calls the handler and turns its exceptions into CommandError. The two steps are
 * separate, so a caller can check on one thread and run on another; dispatch does both in a row.
 * Handlers rely on the check having passed, so run must not be given unvalidated arguments.
 */
#include "host/app/command_table.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::app {
namespace {

using nlohmann::json;

const char* kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::U16: return "an integer from 0 to 65535";
    case ArgKind::String: return "a string";
    case ArgKind::OptionalString: return "a string or null";
    case ArgKind::AnyJson: return "a JSON value";
  }
  return "a value";
}

bool is_u16(const json& value) {
  // Unsigned values are tested first because is_number_integer is also true for them, and a value
  // above the int64_t range would not survive the conversion below.
  if (value.is_number_unsigned()) return value.get<uint64_t>() <= 65535;
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    return v >= 0 && v <= 65535;
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    // A whole-valued float passes: 80.0 is accepted, while 80.5 is not, as its floor is 80.
    return std::floor(v) == v && v >= 0 && v <= 65535;
  }
  return false;
}

// How deeply `value` nests (a scalar is 1), counted without recursion so that
// a hostile depth cannot exhaust the stack; stops counting past `limit`.
size_t nesting_depth(const json& value, size_t limit) {
  size_t deepest = 0;
  std::vector<std::pair<const json*, size_t>> stack{{&value, 1}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    // A child is one level deeper than its parent, so a result past the limit is limit + 1: with a
    // limit of 32 the walk ends at the first node on level 33.
    if (deepest > limit) return deepest;
    if (node->is_structured())
      for (const auto& child : *node) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}

std::string arg_prefix(const std::string& command, const std::string& arg) {
  return "invalid args `" + arg + "` for command `" + command + "`: ";
}

// Every argument, named in the schema or not, is refused past the depth limit
// before anything walks it recursively; "any JSON" arguments also have a size
// limit, since they are stored as they come.
void check_limits(const std::string& command, const std::vector<ArgSpec>& specs, const json& args) {
  if (!args.is_object()) return;
  for (const auto& item : args.items()) {
    // Plain references: clang's lambdas cannot capture structured bindings.
    const std::string& name = item.key();
    const json& value = item.value();
    if (nesting_depth(value, kMaxArgDepth) > kMaxArgDepth)
      throw CommandError(arg_prefix(command, name) + "nested deeper than " +
                         std::to_string(kMaxArgDepth) + " levels");
    const auto spec =
        std::find_if(specs.begin(), specs.end(), [&](const ArgSpec& s) { return s.name == name; });
    if (spec == specs.end() || spec->kind != ArgKind::AnyJson) continue;
    // Measured as compact text, quotes included. The replace handler keeps dump from throwing on
    // invalid UTF-8.
    const size_t size = value.dump(-1, ' ', false, json::error_handler_t::replace).size();
    if (size > kMaxAnyJsonBytes)
      throw CommandError(arg_prefix(command, name) + "larger than " +
                         std::to_string(kMaxAnyJsonBytes) + " bytes");
  }
}

bool matches(ArgKind kind, const json& value) {
  switch (kind) {
    case ArgKind::U16: return is_u16(value);
    case ArgKind::String: return value.is_string();
    case ArgKind::OptionalString: return value.is_string() || value.is_null();
    case ArgKind::AnyJson: return true;
  }
  return false;
}

}  // namespace

void CommandTable::add(Command command) {
  // Copied first, since the row is moved from in the next call. Adding a name again replaces the
  // earlier row.
  const std::string name = command.name;
  commands_.insert_or_assign(name, std::move(command));
}

const Command* CommandTable::find(const std::string& name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

// The returned reference points into the map, so the table must outlive its use, also when a
// worker runs the command later.
const Command& CommandTable::validate(const std::string& name, const json& args) const {
  const Command* command = find(name);
  if (command == nullptr) throw CommandError("command " + name + " not found");
  if (!args.is_object() && !args.is_null())
    throw CommandError("invalid args for command " + name + ": arguments must be a JSON object");
  check_limits(name, command->args, args);
  for (const auto& spec : command->args) {
    const bool present = args.is_object() && args.contains(spec.name);
    if (!present) {
      // Only an optional string may be absent. An AnyJson argument may be null but must be there.
      if (spec.kind == ArgKind::OptionalString) continue;
      throw CommandError("invalid args `" + spec.name + "` for command `" + name +
                         "`: command " + name + " missing required key " + spec.name);
    }
    if (!matches(spec.kind, args.at(spec.name)))
      throw CommandError("invalid args `" + spec.name + "` for command `" + name +
                         "`: expected " + kind_name(spec.kind) + ", got " +
                         args.at(spec.name).dump(-1, ' ', false, json::error_handler_t::replace));
  }
  return *command;
}

json CommandTable::run(const Command& command, CommandContext& context, const json& args) {
  try {
    // Null arguments become an empty object. Either way the handler gets a temporary, so it must
    // copy what it keeps after returning.
    return command.handler(context, args.is_object() ? args : json::object());
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

json CommandTable::dispatch(CommandContext& context, const std::string& name,
                            const json& args) const {
  // runs_on is not consulted here: the handler runs on the calling thread.
  return run(validate(name, args), context, args);
}

CommandTable build_command_table() {
  CommandTable table;
  add_config_commands(table);
  add_terminal_commands(table);
  add_agent_commands(table);
  add_device_commands(table);
  add_update_commands(table);
  return table;
}

}  // namespace orvane::app
