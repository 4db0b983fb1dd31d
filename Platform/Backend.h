// Back-end choice, shared by every platform interface that has several back
// ends (Window, GPU, and the ones to come: audio, input, sockets, ...).
//
// An interface lists its back ends in one table of BackendEntry: the real back
// ends first, in the order they are preferred, the null back end last, and its
// demand-only back ends (test back ends such as the GPU's recording device)
// anywhere. Its create function walks the table with Backend_Choose:
//
// - Order. When the interface's environment variable (CORVID_<INTERFACE>, e.g.
//   CORVID_GPU) is set and not empty, it is a comma-separated list of back-end
//   names ("gl,null"; spaces around names are ignored), tried in that order and
//   no others; demand-only back ends are tried only there. Otherwise every
//   entry that is not demand-only, in table order (the default walk).
// - Unknown names. A name that matches no entry is reported on the debug
//   console and skipped; a list that names no known back end at all is
//   reported and the default walk runs instead.
// - Trying. A back end is chosen when its create function gives an object and
//   the interface's start step accepts it. A back end that does not start is
//   reported on the debug console with its reason (the interface's
//   `LastError()`) and the walk goes on with the next name.
// - Nothing chosen: the walk gives null, and the reasons ("gl: no headless
//   OpenGL context ...; null: ...") come back in `error`. Each interface says
//   in its own header what its create function then does.
//
// The interface needs `virtual const char* LastError() const` (why the last
// start failed; empty when it did not). Main thread only.
#pragma once

#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Base_Console.h"

template <class Interface>
struct BackendEntry {
  const char* name;                          // what the environment variable names
  std::unique_ptr<Interface> (*create)();    // a back end not yet started; null when it cannot exist here
  bool demandOnly;                           // tried only when named
};

template <class Interface>
struct BackendTable {
  const char* variable;  // the environment variable that names back ends ("CORVID_GPU")
  const char* what;      // what one back end is, for the reports ("graphics back end")
  std::span<const BackendEntry<Interface>> entries;
};

// The entry called `name` (exactly), null when none.
template <class Interface>
const BackendEntry<Interface>* Backend_Find(const BackendTable<Interface>& table, std::string_view name) {
  for (const BackendEntry<Interface>& entry : table.entries) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// The entries named by a comma-separated list, in its order; unknown names are
// reported (with `source`, e.g. "CORVID_GPU=vulkan") and left out.
template <class Interface>
std::vector<const BackendEntry<Interface>*> Backend_ParseList(const BackendTable<Interface>& table,
                                                              std::string_view list, const char* source) {
  std::vector<const BackendEntry<Interface>*> order;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty()) continue;
    if (const BackendEntry<Interface>* entry = Backend_Find(table, name)) {
      order.push_back(entry);
      continue;
    }
    std::string known;
    for (const BackendEntry<Interface>& e : table.entries) known += (known.empty() ? "" : ", ") + std::string(e.name);
    g_pDebugConsole->Output("%s: '%.*s' is not a %s (%s)\n", source, static_cast<int>(name.size()), name.data(),
                            table.what, known.c_str());
  }
  return order;
}

// The default walk: every entry that is not demand-only, in table order.
template <class Interface>
std::vector<const BackendEntry<Interface>*> Backend_DefaultOrder(const BackendTable<Interface>& table) {
  std::vector<const BackendEntry<Interface>*> order;
  for (const BackendEntry<Interface>& entry : table.entries) {
    if (!entry.demandOnly) order.push_back(&entry);
  }
  return order;
}

// The order the walk tries: `requested` (a list the caller names, e.g. from a
// kind enum) when given, else the environment variable's list, else
// `defaults` (a list the caller prefers for the default walk) when given,
// else the default walk. A list that names nothing known falls through to the
// next rule.
template <class Interface>
std::vector<const BackendEntry<Interface>*> Backend_Order(const BackendTable<Interface>& table,
                                                          const char* requested = nullptr,
                                                          const char* defaults = nullptr) {
  std::vector<const BackendEntry<Interface>*> order;
  if (requested && *requested) {
    order = Backend_ParseList(table, requested, table.what);
    if (!order.empty()) return order;
  }
  if (const char* env = std::getenv(table.variable); env && *env) {
    const std::string source = std::string(table.variable) + "=" + env;
    order = Backend_ParseList(table, env, source.c_str());
    if (!order.empty()) return order;
    g_pDebugConsole->Output("%s names no %s; choosing by itself\n", source.c_str(), table.what);
  }
  if (defaults && *defaults) {
    order = Backend_ParseList(table, defaults, table.what);
    if (!order.empty()) return order;
  }
  return Backend_DefaultOrder(table);
}

// Tries the entries of `order` in turn: the first whose create gives an object
// and whose `start(Interface&)` answers true is returned, error cleared. Null
// when none starts, with the reasons in `error` (when given).
template <class Interface, class Start>
std::unique_ptr<Interface> Backend_Choose(const BackendTable<Interface>& table,
                                          const std::vector<const BackendEntry<Interface>*>& order, Start&& start,
                                          std::string* error = nullptr) {
  std::string reasons;
  for (size_t i = 0; i < order.size(); ++i) {
    const BackendEntry<Interface>& entry = *order[i];
    std::unique_ptr<Interface> backend = entry.create();
    std::string reason;
    if (!backend) {
      reason = "not available here";
    } else if (start(*backend)) {
      if (error) error->clear();
      return backend;
    } else {
      const char* why = backend->LastError();
      reason = why && *why ? why : "does not start";
    }
    if (i + 1 < order.size()) {
      g_pDebugConsole->Output("%s: %s %s does not start (%s); trying %s\n", table.variable, table.what, entry.name,
                              reason.c_str(), order[i + 1]->name);
    }
    reasons += (reasons.empty() ? "" : "; ") + std::string(entry.name) + ": " + reason;
  }
  if (error) *error = reasons.empty() ? std::string("no ") + table.what + " to try" : reasons;
  return nullptr;
}

// The walk in one call, for back ends that need no start step beyond being made.
template <class Interface>
std::unique_ptr<Interface> Backend_Choose(const BackendTable<Interface>& table, const char* requested = nullptr,
                                          std::string* error = nullptr) {
  return Backend_Choose(table, Backend_Order(table, requested), [](Interface&) { return true; }, error);
}
