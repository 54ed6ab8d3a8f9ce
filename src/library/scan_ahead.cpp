#include "library/scan_ahead.h"

#include "core/workspace.h"

namespace kobarin {

void LibraryAhead::run(const std::string& workspace, const LibraryProgressFn& progress,
                       const std::function<bool()>& prepare) {
  const std::string ws = expand_home(workspace);
  {
    std::lock_guard lock(mutex_);
    if (closed_ || running_) return;
    running_ = true;
    workspace_ = ws;
  }
  std::unique_ptr<platform::FolderWatch> watch;
  std::optional<EarlyLibrary> answer;
  try {
    // The scan lists `library` and `translated`, reads their entries' metadata and tags, and
    // loads what the summary index knows of them: all of it is in those folders' entries.
    watch = platform::watch_folders(fs::path(ws), {"library", "translated"});
    if (watch && (!prepare || prepare())) {
      EarlyLibrary read;
      read.rest = read_library_json(
          ws, progress, [&read](std::string piece) { read.pieces.push_back(std::move(piece)); },
          LibraryPieces{piece_bytes_});
      answer = std::move(read);
    }
  } catch (...) {
    answer.reset();
  }
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    if (!closed_) {
      watch_ = std::move(watch);
      answer_ = std::move(answer);
    }
  }
  done_.notify_all();
}

std::optional<EarlyLibrary> LibraryAhead::take(const std::string& workspace) {
  const std::string ws = expand_home(workspace);
  std::unique_lock lock(mutex_);
  // Another workspace's run is not waited for: its answer is dropped when it ends.
  if (running_ && workspace_ == ws) done_.wait(lock, [this] { return !running_; });
  closed_ = true;
  std::optional<EarlyLibrary> answer = std::move(answer_);
  std::unique_ptr<platform::FolderWatch> watch = std::move(watch_);
  answer_.reset();
  const bool same = workspace_ == ws;
  lock.unlock();
  if (!answer || !watch || !same || watch->changed()) return std::nullopt;
  return answer;
}

Json EarlyLibrary::whole() && {
  std::optional<std::string_view> written = prewritten_text(rest);
  std::string printed = written ? std::string() : to_compact_json(rest);
  const std::string_view tail = written ? *written : std::string_view(printed);
  std::size_t size = tail.size();
  for (const auto& piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size + 2);
  // Each part is an array: its brackets go, the records between are joined by commas.
  auto add = [&text](std::string_view part) {
    if (part.size() <= 2) return;
    text += text.empty() ? '[' : ',';
    text.append(part.substr(1, part.size() - 2));
  };
  for (const auto& piece : pieces) add(piece);
  add(tail);
  if (text.empty()) text.push_back('[');
  text.push_back(']');
  pieces.clear();
  return prewritten_json(std::string_view(text));
}

LibraryAhead& library_ahead() {
  static LibraryAhead* ahead = new LibraryAhead;  // lives until the process ends, as its threads may
  return *ahead;
}

}  // namespace kobarin
