#pragma once
// An answer still being written, as the GLib input stream a `kobarin://` request answers with.
// WebKit reads it on the window's thread without ever blocking: a read that finds nothing yet
// waits on a source the command's thread wakes as it adds pieces.

#include <gio/gio.h>

#include <memory>

#include "shell/answer_stream.h"

namespace kobarin::shell {

// A new pollable input stream reading `answer` (one reference, the caller's).
GInputStream* answer_input_new(std::shared_ptr<AnswerStream> answer);

}  // namespace kobarin::shell
