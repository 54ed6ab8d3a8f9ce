#pragma once
// What a command may ask of the application around it. The desktop shell and kobarin-invoke
// each provide one; commands never know which.

#include <optional>
#include <string>
#include <string_view>

#include "core/fs.h"
#include "core/json.h"

namespace kobarin {

class App {
 public:
  virtual ~App() = default;
  // Pushes an event to the interface. Safe from any thread; events from one thread arrive
  // in the order they were emitted.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual std::string version() const { return KOBARIN_VERSION; }
  // The application's resource folder, if the shell can name one.
  virtual std::optional<fs::path> resource_dir() const = 0;
};

// An event that only says how far a piece of work has come: each one makes the one before it
// stale, so a receiver may fold or hold them back (the last one always arrives).
bool is_progress_event(std::string_view name);

// The resource folder of this build: <prefix>/share/kobarin when installed, else the
// executable's folder.
std::optional<fs::path> installed_resource_dir();

}  // namespace kobarin
