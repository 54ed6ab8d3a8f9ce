/*
 * Runs a program to its end while feeding its input and gathering both output streams. A single
 * poll loop serves the pipes that are still open, and each is closed when its work is done or it
 * fails. The child is reaped only after the loop, when no pipe end is held here any more.
 */
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "proc/proc.h"

namespace kobarin {

Result<Collected> run_and_collect(SpawnOptions options, std::string_view input, std::size_t keep_last) {
  options.in = Stdio::Pipe;
  options.out = Stdio::Pipe;
  options.err = Stdio::Pipe;
  auto started = spawn(options);
  if (!started) return started.take_error();
  Child child = std::move(*started);
  UniqueFd in = child.take_stdin(), out = child.take_stdout(), err = child.take_stderr();
  // With no input the pipe closes at once, so the child sees the end of its input. Otherwise
  // writes must not block: a large input could fill the pipe while the child waits for its output
  // to be read.
  if (input.empty()) in.reset();
  else ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);

  // One thread serves all three pipes, so a child that fills one pipe while we wait on
  // another can't stall the exchange.
  Collected c;
  std::size_t written = 0;
  char buf[8192];
  while (in.valid() || out.valid() || err.valid()) {
    pollfd fds[3];
    int n = 0;
    UniqueFd* owners[3];
    if (in.valid()) { fds[n] = {in.get(), POLLOUT, 0}; owners[n++] = &in; }
    if (out.valid()) { fds[n] = {out.get(), POLLIN, 0}; owners[n++] = &out; }
    if (err.valid()) { fds[n] = {err.get(), POLLIN, 0}; owners[n++] = &err; }
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // Hang-ups and errors show up in revents as well; the read or write below then meets them
      // and closes the descriptor.
      if (!fds[i].revents) continue;
      UniqueFd& fd = *owners[i];
      if (&fd == &in) {
        ssize_t w = ::write(fd.get(), input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A reader that went away (EPIPE) just ends the input.
        if ((w < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) fd.reset();
      } else {
        ssize_t r = ::read(fd.get(), buf, sizeof buf);
        if (r > 0) {
          // With keep_last 100, a stream is cut back to 100 bytes once it holds 200 or more; 150
          // bytes are left until the final cut after the loop.
          std::string& kept = &fd == &out ? c.out : c.err;
          kept.append(buf, static_cast<std::size_t>(r));
          // Trimmed in batches, so a chatty child costs no quadratic copying.
          if (kept.size() > keep_last && kept.size() - keep_last >= std::min<std::size_t>(keep_last, sizeof buf))
            kept.erase(0, kept.size() - keep_last);
        }
        else if (r == 0 || (errno != EINTR && errno != EAGAIN)) fd.reset();
      }
    }
  }
  // After a failed poll some pipes may still be open; closing them keeps the child from blocking
  // on a full pipe while it is waited for.
  in.reset();
  out.reset();
  err.reset();
  for (std::string* kept : {&c.out, &c.err})
    if (kept->size() > keep_last) kept->erase(0, kept->size() - keep_last);
  auto status = child.wait();
  if (!status) return status.take_error();
  c.status = *status;
  return c;
}

}  // namespace kobarin
