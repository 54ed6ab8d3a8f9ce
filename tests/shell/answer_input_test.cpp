#include "shell/answer_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace kobarin::shell {
namespace {

// Reads an answer input the way WebKit does, one asynchronous read after another on a context of
// its own, while the caller's writer goes on elsewhere.
struct Reader {
  GMainContext* context = g_main_context_new();
  GCancellable* cancellable = g_cancellable_new();
  GInputStream* input;
  char buffer[7];
  std::string got;
  bool done = false;
  GError* error = nullptr;

  explicit Reader(std::shared_ptr<AnswerStream> answer) : input(answer_input_new(std::move(answer))) {
    g_main_context_push_thread_default(context);
  }
  ~Reader() {
    if (input) g_object_unref(input);
    g_clear_error(&error);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
  }

  void next() {
    g_input_stream_read_async(
        input, buffer, sizeof buffer, G_PRIORITY_DEFAULT, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Reader*>(data);
          gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &self->error);
          if (n > 0) {
            self->got.append(self->buffer, static_cast<std::size_t>(n));
            self->next();
          } else {
            self->done = true;
          }
        },
        this);
  }

  // Runs the context until the reads are over or `limit` passes.
  void run(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < until) g_main_context_iteration(context, FALSE), std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
};

TEST(AnswerInput, ReadsWhatTheWriterAddsFromItsThreadInOrderUntilTheEnd) {
  auto answer = std::make_shared<AnswerStream>();
  Reader reader(answer);
  reader.next();
  std::thread writer([answer] {
    for (int i = 0; i < 50; ++i) {
      answer->append("[" + std::to_string(i) + "]\n");
      if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    answer->append("null\n");
    answer->finish();
  });
  reader.run();
  writer.join();
  std::string want;
  for (int i = 0; i < 50; ++i) want += "[" + std::to_string(i) + "]\n";
  want += "null\n";
  ASSERT_TRUE(reader.done);
  EXPECT_EQ(reader.error, nullptr);
  EXPECT_EQ(reader.got, want);
}

TEST(AnswerInput, AnAnswerThatFailsIsAnErrorToItsReaderNeverAnEnd) {
  auto answer = std::make_shared<AnswerStream>();
  Reader reader(answer);
  answer->append("[1]\n");
  reader.next();
  std::thread writer([answer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    answer->fail();
  });
  reader.run();
  writer.join();
  ASSERT_TRUE(reader.done);
  ASSERT_NE(reader.error, nullptr);
  EXPECT_TRUE(g_error_matches(reader.error, G_IO_ERROR, G_IO_ERROR_FAILED)) << reader.error->message;
  EXPECT_EQ(reader.got, "[1]\n");
}

// A page that goes away mid-answer leaves its read waiting; once the reader lets go, the input
// and what it holds must go too, though the command still writes (and wakes no one).
TEST(AnswerInput, AReaderThatLetsGoMidAnswerFreesTheInput) {
  auto answer = std::make_shared<AnswerStream>();
  gpointer gone = nullptr;
  {
    Reader reader(answer);
    g_object_add_weak_pointer(G_OBJECT(reader.input), &gone);
    gone = reader.input;
    answer->append("[1]\n");
    reader.next();
    reader.run(std::chrono::milliseconds(20));  // takes "[1]\n", then waits
    EXPECT_FALSE(reader.done);
    g_cancellable_cancel(reader.cancellable);
    reader.run();
    ASSERT_TRUE(reader.done);
    EXPECT_TRUE(g_error_matches(reader.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  }
  EXPECT_EQ(gone, nullptr) << "the input outlived its reader";
  EXPECT_EQ(answer.use_count(), 1);
  // Nobody reads it any more: what is still written is not kept.
  answer->append("[2]\n");
  answer->finish();
  char c;
  EXPECT_EQ(answer->read(&c, 1).got, AnswerStream::Got::Failed);
}

}  // namespace
}  // namespace kobarin::shell
