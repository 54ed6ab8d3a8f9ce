/*
 * Looks commands up by name, runs them where their mode says, and writes their answers as text.
 * dispatch() either runs a command at once or wraps it in a job for the executor; call() builds on
 * it and waits, while call_here() skips the executor. All three end in run_command(), which takes
 * the workspace lock for Serial commands, decodes through Args and turns exceptions into errors.
 * Commands should be added before calls begin, since the map has no lock.
 */
#include "commands/table.h"

#include <condition_variable>
#include <mutex>

#include "core/executor.h"
#include "core/workspace.h"
#include "core/workspace_lock.h"

namespace kobarin {

void Args::set_error(std::string_view key, const std::string& reason) {
  error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

const Json* Args::find(std::string_view key) const {
  // A payload that is no object is treated like one without the key, so the decoder sees the same
  // null for both.
  if (!payload_.is_object()) return nullptr;
  auto it = payload_.find(key);
  return it == payload_.end() ? nullptr : &*it;
}

std::string command_not_found_error(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

std::string answer_envelope(const Result<Json>& answer) {
  // Written around the value's text, so that a large answer is neither copied nor moved into
  // an envelope tree first.
  std::optional<std::string_view> text = answer ? prewritten_text(*answer) : std::nullopt;
  std::string body = text ? std::string() : answer ? to_compact_json(*answer) : to_compact_json(Json(answer.error()));
  std::string_view value = text ? *text : std::string_view(body);
  // The longer prefix, {"error":, takes 9 characters and the closing brace 1, which leaves 2 of
  // the 12 for a line end.
  std::string out;
  // Room for a line end too, which a caller printing the envelope may add without a copy.
  out.reserve(value.size() + 12);
  out += answer ? "{\"ok\":" : "{\"error\":";
  out += value;
  out += '}';
  return out;
}

CommandTable::CommandTable(App& app, ProcessState& state, Executor& executor)
    : app_(app), state_(state), executor_(executor) {}

void CommandTable::add(std::string name, Mode mode, CommandFn fn) {
  // The key needs its own copy because the name is moved into the Command in the next statement.
  // Adding a name again replaces the earlier command.
  std::string key = name;
  commands_[std::move(key)] = Command{std::move(name), mode, std::move(fn)};
}

bool CommandTable::has(std::string_view name) const { return find(name) != nullptr; }

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

namespace {

Result<Json> run_command(const Command& command, App& app, ProcessState& state, const Json& payload,
                         AnswerPieces* pieces = nullptr) {
  try {
    // Another copy of the application (a second window, a script) may move the same books:
    // one command at a time per workspace, across copies as on this copy's own lane.
    WorkspaceLock lock;
    if (command.mode == Mode::Serial && payload.is_object())
      if (auto ws = payload.find("workspace"); ws != payload.end() && ws->is_string())
        lock = WorkspaceLock::take(expand_home(ws->get<std::string>()), WorkspaceLock::Wait::Block);
    Args args(command.name, payload);
    Call call{app, state, args, pieces};
    return command.fn(call);
  } catch (const std::exception& e) {
    // Exceptions become answers here. On a pool thread they would otherwise be dropped by the
    // executor, no reply would come, and call() would wait forever.
    return fail(e.what());
  } catch (...) {
    return fail("The command failed unexpectedly.");
  }
}

}  // namespace

bool CommandTable::dispatch(std::string_view name, Json payload, Reply reply, std::shared_ptr<AnswerPieces> pieces) {
  const Command* command = find(name);
  if (!command) return false;
  switch (command->mode) {
    case Mode::Sync:
      reply(run_command(*command, app_, state_, payload, pieces.get()));
      break;
    case Mode::Async:
    case Mode::AsyncBlocking:
    case Mode::Background:
    case Mode::Serial: {
      // The job owns the payload, since Args refers to it rather than copying it, and it shares
      // the pieces until the reply is given. The command is held by pointer, which later
      // insertions into the map leave valid, but the table has to outlive its jobs.
      auto job = [command, this, payload = std::move(payload), reply = std::move(reply), pieces = std::move(pieces)]() {
        reply(run_command(*command, app_, state_, payload, pieces.get()));
      };
      if (command->mode == Mode::Async) executor_.spawn(std::move(job));
      else if (command->mode == Mode::Serial) executor_.spawn_serial(std::move(job));
      else executor_.spawn_blocking(std::move(job));
      break;
    }
  }
  return true;
}

// Must not be used for a Serial command from within a job on the serial lane: the new job would
// wait for the lane, and the lane for this call.
std::optional<Result<Json>> CommandTable::call(std::string_view name, Json payload) {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<Result<Json>> answer;
  bool handled = dispatch(name, std::move(payload), [&](Result<Json> r) {
    std::lock_guard lock(mutex);
    answer.emplace(std::move(r));
    // Notified while the lock is held: the waiting thread can't return and destroy these local
    // variables before the notification is done.
    answered.notify_all();
  });
  if (!handled) return std::nullopt;
  std::unique_lock lock(mutex);
  // A Sync command has already answered by now, so the condition holds at once and there is no
  // wait.
  answered.wait(lock, [&] { return answer.has_value(); });
  return answer;
}

std::optional<Result<Json>> CommandTable::call_here(std::string_view name, Json payload) {
  const Command* command = find(name);
  if (!command) return std::nullopt;
  // This bypasses the serial lane but not the workspace lock, so a Serial command may still block
  // here while another holder works on the same workspace.
  return run_command(*command, app_, state_, payload);
}

}  // namespace kobarin
