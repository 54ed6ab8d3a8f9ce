#pragma once
// The command table: every command the interface may call, with the decoding of its named
// arguments, the call of its function and the encoding of the answer.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"
#include "core/settings.h"

namespace kobarin {

struct ProcessState;
class Executor;

enum class Mode {
  Sync,           // run on the caller's (main) thread; answered before dispatch returns
  Async,          // run as a task on the async pool
  AsyncBlocking,  // run as a task whose work occupies a thread of the blocking pool
  // Synchronous for the page (its answer is the command's whole result, nothing streams), but
  // the work touches many files or many bytes, so it runs on the blocking pool and the window
  // never waits for it.
  Background,
  // Background, and one at a time: the commands that move or write books run on one lane in
  // the order they were called, so two batches never work on the same files at once; each
  // holds its workspace's lock meanwhile, which keeps other copies of the application out.
  Serial,
};

// Decodes one call's arguments in order. After the first failure every later get() returns
// a default without looking at the payload, so only the first bad argument is reported.
class Args {
 public:
  Args(std::string_view command, const Json& payload) : command_(command), payload_(payload) {}

  template <class T>
  T get(std::string_view key);

  bool failed() const { return error_.has_value(); }
  Error error() const { return Error{*error_}; }

 private:
  template <class T>
  friend struct ArgDecoder;
  void set_error(std::string_view key, const std::string& reason);
  const Json* find(std::string_view key) const;

  std::string command_;
  const Json& payload_;
  std::optional<std::string> error_;
};

// Where a command whose answer is a long list may hand the list out while it still makes it:
// each piece is a whole JSON array of the next elements, in order. A command that gave a piece
// answers with the elements after the last piece (an array, maybe empty); the caller's answer
// is all the pieces' elements and then those.
class AnswerPieces {
 public:
  virtual ~AnswerPieces() = default;
  virtual void piece(std::string array) = 0;
  // Said before the first piece when the list is the one the window's start read ahead: the
  // page shows nothing but its splash while it waits for it, so it may read it in longer turns.
  virtual void for_start() {}
};

struct Call {
  App& app;
  ProcessState& state;
  Args& args;
  AnswerPieces* pieces = nullptr;  // none when the caller takes the answer whole
};

using CommandFn = std::function<Result<Json>(Call&)>;
// Answered exactly once, from whichever thread finished the command.
using Reply = std::function<void(Result<Json>)>;

struct Command {
  std::string name;
  Mode mode;
  CommandFn fn;
};

class CommandTable {
 public:
  CommandTable(App& app, ProcessState& state, Executor& executor);

  void add(std::string name, Mode mode, CommandFn fn);
  bool has(std::string_view name) const;
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

  // Returns false, without touching the payload or the reply, for a name outside the table.
  // `pieces`, when given, is offered to the command (see AnswerPieces) and kept until it answers.
  bool dispatch(std::string_view name, Json payload, Reply reply, std::shared_ptr<AnswerPieces> pieces = nullptr);
  // Dispatches and waits for the answer, from whichever thread gives it; none for a name
  // outside the table. For callers without an event loop (kobarin-invoke, tests).
  std::optional<Result<Json>> call(std::string_view name, Json payload);
  // The command run on the calling thread whatever its mode, for a caller that has nothing
  // else to do while it waits for one answer (kobarin-invoke): no thread is started for it.
  std::optional<Result<Json>> call_here(std::string_view name, Json payload);

 private:
  App& app_;
  ProcessState& state_;
  Executor& executor_;
  std::map<std::string, Command, std::less<>> commands_;
};

// The shell's answer for a name outside the table.
std::string command_not_found_error(std::string_view name);

// An answer as it leaves the process, to the page or on standard output: {"ok":VALUE} or
// {"error":"TEXT"}, one line. A pre-written value goes in as the text it is.
std::string answer_envelope(const Result<Json>& answer);

// Fills the table with every command of the application.
void register_all_commands(CommandTable& table);

// Reads the library of `workspace` as list_library does, on the calling thread, for the first
// list_library of it to take when nothing changed meanwhile (library/scan_ahead.h); `progress`
// as the scan's (done, total).
void read_library_ahead(const std::string& workspace,
                        const std::function<void(uint64_t, uint64_t)>& progress = {});

// Per-module registration; each lives beside the module's command wrappers.
void register_settings_commands(CommandTable& table);
void register_setup_commands(CommandTable& table);
void register_service_commands(CommandTable& table);
void register_scan_commands(CommandTable& table);
void register_page_commands(CommandTable& table);
void register_book_file_commands(CommandTable& table);
void register_organizer_commands(CommandTable& table);
void register_tidy_commands(CommandTable& table);
void register_job_commands(CommandTable& table);
void register_rename_commands(CommandTable& table);

// Encoding helpers for command results.
inline Result<Json> ok_null() { return Json(nullptr); }
template <class T>
Result<Json> to_answer(Result<T> r) {
  if (!r) return r.take_error();
  return Json(std::move(*r));
}
inline Result<Json> to_answer(Status s) {
  if (!s) return s.take_error();
  return Json(nullptr);
}

}  // namespace kobarin

#include "commands/args_impl.h"
