/*
 * Builds the pieces of a change's record: the members that name its node, the file differences and
 * the patch operations. Members are set by key, so applying a change again overwrites them.
 */
#include "regions/history_note.h"

#include <algorithm>

namespace rfe {

namespace {

// The elements of |from| that |other| does not hold.
OVJson Missing(const OVJson& from, const OVJson& other) {
  OVJson missing = OVJson::array();
  if (!from.is_array()) return missing;
  for (const OVJson& item : from) {
    // Compares by value, not by count: [a, a] against [a] gives nothing missing.
    if (!other.is_array() || std::find(other.begin(), other.end(), item) == other.end()) missing.push_back(item);
  }
  return missing;
}

}  // namespace

void NoteNode(HistoryNote& note, const std::string& id, const OVJson& node) {
  note.node["id"] = id;
  if (node.is_object()) {
    const auto name = node.find("name");
    if (name != node.end() && name->is_string()) note.node["name"] = *name;
  }
}

std::string ReferenceText(std::int64_t parent, std::int64_t id) {
  return parent == 0 ? std::to_string(id) : std::to_string(parent) + "-" + std::to_string(id);
}

void NoteFiles(HistoryNote& note, const OVJson& before, const OVJson& after) {
  // A mere reordering passes this test and records two empty arrays.
  if (before == after) return;
  note.node["filesAdded"] = Missing(after, before);
  note.node["filesRemoved"] = Missing(before, after);
}

OVJson PatchOp(const char* op, const std::string& path, const OVJson* value) {
  OVJson operation = OVJson::object();
  operation["op"] = op;
  operation["path"] = path;
  // A pointer to a JSON null still writes "value"; only a null pointer omits it.
  if (value != nullptr) operation["value"] = *value;
  return operation;
}

}  // namespace rfe
