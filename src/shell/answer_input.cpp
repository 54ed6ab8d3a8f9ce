#include "shell/answer_input.h"

#include <mutex>

namespace kobarin::shell {
namespace {

// What the command's thread wakes when the answer has more: the source a waiting read polls.
// The source clears it as it goes (GLib calls a source's dispose function before freeing it,
// and lets another thread still use the source while that runs), so the answer never holds a
// source, nor through it the stream that source holds.
struct Waker {
  std::mutex mutex;
  GSource* source = nullptr;

  void wake() {
    std::lock_guard lock(mutex);
    if (source) g_source_set_ready_time(source, 0);
  }
};

// The wake-up source: a child of each read's pollable source, so that source is ready once
// this one is.
struct WakeSource {
  GSource base;
  std::shared_ptr<Waker>* waker;
};

gboolean wake_dispatch(GSource* source, GSourceFunc callback, gpointer data) {
  g_source_set_ready_time(source, -1);
  return callback ? callback(data) : G_SOURCE_CONTINUE;
}

void wake_finalize(GSource* source) {
  delete reinterpret_cast<WakeSource*>(source)->waker;
}

// The pollable source gives its child a callback that does nothing, through a closure.
gboolean wake_closure_callback(gpointer) { return G_SOURCE_CONTINUE; }

GSourceFuncs wake_funcs = {nullptr, nullptr, wake_dispatch, wake_finalize, wake_closure_callback, nullptr};

void wake_dispose(GSource* source) {
  Waker& waker = **reinterpret_cast<WakeSource*>(source)->waker;
  std::lock_guard lock(waker.mutex);
  waker.source = nullptr;
}

GSource* wake_source_new(std::shared_ptr<Waker> waker) {
  GSource* source = g_source_new(&wake_funcs, sizeof(WakeSource));
  g_source_set_static_name(source, "kobarin answer");
  waker->source = source;
  reinterpret_cast<WakeSource*>(source)->waker = new std::shared_ptr<Waker>(std::move(waker));
  g_source_set_dispose_function(source, wake_dispose);
  return source;
}

struct AnswerInput {
  GInputStream parent;
  std::shared_ptr<AnswerStream>* answer;
};
struct AnswerInputClass {
  GInputStreamClass parent_class;
};
GType answer_input_get_type();
void answer_input_pollable_init(GPollableInputStreamInterface* iface);
G_DEFINE_TYPE_WITH_CODE(AnswerInput, answer_input, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, answer_input_pollable_init))

AnswerStream& answer_of(gpointer stream) {
  return **reinterpret_cast<AnswerInput*>(stream)->answer;
}

gssize answer_input_read_nonblocking(GPollableInputStream* pollable, void* buffer, gsize count, GError** error) {
  auto got = answer_of(pollable).read(static_cast<char*>(buffer), count);
  switch (got.got) {
    case AnswerStream::Got::Bytes:
      return static_cast<gssize>(got.size);
    case AnswerStream::Got::End:
      return 0;
    case AnswerStream::Got::Waiting:
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "more of the answer is on its way");
      return -1;
    case AnswerStream::Got::Failed:
      break;
  }
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the answer could not be read");
  return -1;
}

// A blocking read is never asked for by WebKit; should one come, it answers what there is.
gssize answer_input_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  return answer_input_read_nonblocking(reinterpret_cast<GPollableInputStream*>(stream), buffer, count, error);
}

gboolean answer_input_can_poll(GPollableInputStream*) { return TRUE; }

gboolean answer_input_is_readable(GPollableInputStream* pollable) {
  char probe;
  // Reading nothing tells whether a read would wait, without taking a byte.
  return answer_of(pollable).read(&probe, 0).got != AnswerStream::Got::Waiting;
}

GSource* answer_input_create_source(GPollableInputStream* pollable, GCancellable* cancellable) {
  auto waker = std::make_shared<Waker>();
  GSource* wake = wake_source_new(waker);
  GSource* source = g_pollable_source_new_full(pollable, wake, cancellable);
  g_source_unref(wake);  // the pollable source holds its child
  // The next read's source replaces this one.
  answer_of(pollable).when_ready([waker] { waker->wake(); });
  return source;
}

void answer_input_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = answer_input_can_poll;
  iface->is_readable = answer_input_is_readable;
  iface->create_source = answer_input_create_source;
  iface->read_nonblocking = answer_input_read_nonblocking;
}

void answer_input_finalize(GObject* object) {
  auto* self = reinterpret_cast<AnswerInput*>(object);
  // A reader that lets go before the end reads no more of it: the rest need not be kept.
  if (self->answer) {
    (*self->answer)->when_ready(nullptr);
    (*self->answer)->fail();
  }
  delete self->answer;
  G_OBJECT_CLASS(answer_input_parent_class)->finalize(object);
}

void answer_input_class_init(AnswerInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = answer_input_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = answer_input_read;
}

void answer_input_init(AnswerInput* self) {
  self->answer = nullptr;
}

}  // namespace

GInputStream* answer_input_new(std::shared_ptr<AnswerStream> answer) {
  auto* input = static_cast<AnswerInput*>(g_object_new(answer_input_get_type(), nullptr));
  input->answer = new std::shared_ptr<AnswerStream>(std::move(answer));
  return G_INPUT_STREAM(input);
}

}  // namespace kobarin::shell
