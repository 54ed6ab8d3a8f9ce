/*
 * Checks the stream that carries an answer from the command writing it to the page reading it,
 * first on one thread and then with a writer on another. Reads never block: they give bytes, or
 * say that the reader must wait, that the answer has ended or that it failed. The when_ready
 * callback tells a waiting reader to try again. The last test puts streams into the store, where
 * they are kept and dropped by name beside finished answers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "shell/answer_store.h"
#include "shell/answer_stream.h"

namespace kobarin::shell {
namespace {

using Got = AnswerStream::Got;

// Everything a reader can take now, in reads of `size`, and what stopped it.
std::pair<std::string, Got> drain(AnswerStream& s, std::size_t size) {
  std::string out;
  std::string buffer(size, '\0');
  for (;;) {
    auto r = s.read(buffer.data(), size);
    if (r.got != Got::Bytes) return {out, r.got};
    // A read may fill less than the buffer, so r.size bytes are taken and the stale rest is left
    // out.
    out.append(buffer, 0, r.size);
  }
}

TEST(AnswerStream, BytesComeInOrderAcrossPiecesAndTheEndOnlyAfterThem) {
  // Sizes 1 and 3 split the pieces at different places, while 4096 is more than all the bytes
  // written.
  for (std::size_t size : {1, 3, 4096}) {
    AnswerStream s;
    EXPECT_EQ(drain(s, size), std::make_pair(std::string(), Got::Waiting)) << size;
    s.append("[1,2]\n");
    s.append("");
    s.append("[3]\n");
    EXPECT_EQ(drain(s, size), std::make_pair(std::string("[1,2]\n[3]\n"), Got::Waiting)) << size;
    s.append("null\n");
    s.finish();
    s.append("[4]\n");  // nothing after the end
    s.fail();           // nor an error
    EXPECT_EQ(drain(s, size), std::make_pair(std::string("null\n"), Got::End)) << size;
    EXPECT_EQ(drain(s, size).second, Got::End);
  }
}

TEST(AnswerStream, AFailureIsAllTheReaderGetsFromThenOn) {
  AnswerStream s;
  s.append("[1]\n");
  s.append("[2]\n");
  char c;
  // One of the eight bytes is read before the failure. The other seven must be gone afterwards.
  ASSERT_EQ(s.read(&c, 1).got, Got::Bytes);
  s.fail();
  // The bytes not read yet are not handed out as if they were the answer.
  EXPECT_EQ(drain(s, 64), std::make_pair(std::string(), Got::Failed));
  s.append("[3]\n");
  s.finish();
  EXPECT_EQ(drain(s, 64).second, Got::Failed);
}

TEST(AnswerStream, TheReaderIsWokenForEachChangeAndAtOnceWhenThereIsSomething) {
  AnswerStream s;
  int woken = 0;
  s.when_ready([&] { ++woken; });
  EXPECT_EQ(woken, 0);  // nothing to read yet
  s.append("a");
  s.append("");  // no change
  s.finish();
  // The two wakes are for `a` and for the end.
  EXPECT_EQ(woken, 2);
  int again = 0;
  s.when_ready([&] { ++again; });  // replaces the first, and there is something already
  EXPECT_EQ(again, 1);
  s.when_ready(nullptr);
  s.fail();
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(again, 1);
}

TEST(AnswerStream, AWriterOnAnotherThreadIsReadWholeAndInOrder) {
  AnswerStream s;
  // The callback may run on the writer's thread while this one reads, so the count is atomic.
  std::atomic<int> wakes{0};
  s.when_ready([&] { wakes++; });
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += "[" + std::to_string(i) + "]\n";
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) s.append("[" + std::to_string(i) + "]\n");
    s.finish();
  });
  std::string got;
  // The pieces are 4 to 7 bytes long, from `[0]` to `[1999]` with their line feeds, so reads of 7
  // do not line up with them.
  char buffer[7];
  for (;;) {
    auto r = s.read(buffer, sizeof buffer);
    if (r.got == Got::Bytes) got.append(buffer, r.size);
    else if (r.got == Got::Waiting) std::this_thread::yield();
    else {
      EXPECT_EQ(r.got, Got::End);
      break;
    }
  }
  writer.join();
  EXPECT_EQ(got, expected);
  EXPECT_GT(wakes.load(), 0);
}

TEST(AnswerStore, AnAnswerBeingWrittenIsTakenOnceAndOnlyAsAStream) {
  AnswerStore store;
  auto t = AnswerStore::Clock::now();
  EXPECT_EQ(store.put(std::shared_ptr<AnswerStream>(), t), std::nullopt);
  auto stream = std::make_shared<AnswerStream>();
  auto name = store.put(stream, t);
  auto bytes = store.put("[1]", t);
  ASSERT_TRUE(name && bytes);
  EXPECT_EQ(name->size(), 32u);
  EXPECT_NE(*name, *bytes);
  // Asking for the wrong kind gives nothing and does not use the answer up: both are still there
  // for the right call below.
  EXPECT_EQ(store.take(*name, t), std::nullopt);  // not bytes
  EXPECT_EQ(store.take_stream(*bytes, t), nullptr);
  EXPECT_EQ(store.take_stream(*name, t), stream);
  EXPECT_EQ(store.take_stream(*name, t), nullptr);
  EXPECT_EQ(store.take(*bytes, t), "[1]");
  // Streams no page reads are dropped like other answers.
  auto old = store.put(std::make_shared<AnswerStream>(), t);
  EXPECT_EQ(store.take_stream(*old, t + AnswerStore::kKeepFor + std::chrono::seconds(1)), nullptr);
  EXPECT_EQ(store.waiting(), 0u);
}

}  // namespace
}  // namespace kobarin::shell
