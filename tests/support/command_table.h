#pragma once
// A command table over an application that drops its events, for tests that call commands
// directly, without a window or kobarin-invoke.

#include "core/executor.h"
#include "commands/table.h"
#include "proc/process_state.h"

namespace kobarin::test {

struct NullApp : App {
  void emit(std::string_view, const Json&) override {}
  std::optional<fs::path> resource_dir() const override { return std::nullopt; }
};

struct TableHarness {
  NullApp app;
  ProcessState state;
  Executor executor;
  CommandTable table{app, state, executor};
};

}  // namespace kobarin::test
