/*
 * Compares two policy documents and lists what differs. The threat and content tables are compared
 * key by key in table_changes, the other top-level members as whole values. The result keeps that
 * order: threats, contents, then the others by name. A document or table that is not an object
 * counts as having no members.
 */
#include "server/src/admin/policy_diff.hpp"

#include <algorithm>
#include <set>

namespace orvane::server {
namespace {

using nlohmann::json;

// A missing member comes back as null, so leaving a member out and setting it to null compare as
// equal.
json member(const json& doc, const std::string& name) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(name);
  return it == doc.end() ? json(nullptr) : *it;
}

void table_changes(const std::string& name, const json& from, const json& to, const json& absent,
                   std::vector<PolicyChange>& out) {
  const auto a = member(from, name), b = member(to, name);
  std::set<std::string, std::less<>> keys;
  for (const auto* table : {&a, &b})
    if (table->is_object())
      for (const auto& [key, value] : table->items()) keys.insert(key);
  // Threat ids in numeric order, content ids by name.
  std::vector<std::string> ordered(keys.begin(), keys.end());
  // Numbers are padded with zeros to 20 characters so that text order is numeric order, with 9
  // before 15. "~" sorts after the digits, which puts names behind the numbers.
  auto sort_key = [](const std::string& key) {
    const bool number =
        !key.empty() && key.size() < 20 &&
        std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
    return number ? std::string(20 - key.size(), '0') + key : "~" + key;
  };
  std::sort(ordered.begin(), ordered.end(),
            [&](const std::string& x, const std::string& y) { return sort_key(x) < sort_key(y); });
  for (const auto& key : ordered) {
    // The absent value stands in for a missing key and for a missing table alike, and it is also
    // what the reported change shows.
    auto value_in = [&](const json& table) {
      if (!table.is_object() || !table.contains(key)) return absent;
      return table.at(key);
    };
    const auto old_value = value_in(a), new_value = value_in(b);
    if (old_value != new_value) out.push_back({name + "." + key, old_value, new_value});
  }
}

}  // namespace

std::vector<PolicyChange> policy_changes(const json& from, const json& to) {
  std::vector<PolicyChange> out;
  table_changes("threatPolicy", from, to, "notify", out);
  table_changes("contentPolicy", from, to, nullptr, out);
  std::set<std::string> others;
  for (const auto* doc : {&from, &to})
    if (doc->is_object())
      for (const auto& [key, value] : doc->items())
        if (key != "threatPolicy" && key != "contentPolicy") others.insert(key);
  for (const auto& key : others) {
    const auto a = member(from, key), b = member(to, key);
    if (a != b) out.push_back({key, a, b});
  }
  return out;
}

}  // namespace orvane::server
