/*
 * Checks how the store hands out answers by name and lets go of them. An answer leaves it when
 * taken, when it has waited longer than kKeepFor, or when newer ones need its room. The tests pass
 * the time in themselves, so nothing here has to sleep.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/answer_store.h"

namespace kobarin::shell {
namespace {

using namespace std::chrono_literals;

TEST(AnswerStore, AnAnswerIsTakenOnceByItsName) {
  AnswerStore store;
  auto t = AnswerStore::Clock::now();
  auto a = store.put("[1,2]", t);
  auto b = store.put("[3]", t);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
  EXPECT_NE(*a, *b);
  EXPECT_EQ(store.take(*b, t), "[3]");
  EXPECT_EQ(store.take(*b, t), std::nullopt);
  EXPECT_EQ(store.take(*a, t + 1s), "[1,2]");
  // Names that were never given, or are a given one's part.
  AnswerStore other;
  auto c = other.put("x", t);
  for (std::string_view wrong : {std::string_view(""), std::string_view(*c).substr(0, 31), std::string_view("../x")})
    EXPECT_EQ(other.take(wrong, t), std::nullopt) << wrong;
  // The failed tries, even the one with 31 of the 32 digits, leave the real answer waiting.
  EXPECT_EQ(other.waiting(), 1u);
}

TEST(AnswerStore, AnswersNoPageFetchesAreDropped) {
  AnswerStore store;
  auto t = AnswerStore::Clock::now();
  auto old = store.put("old", t);
  auto fresh = store.put("fresh", t + AnswerStore::kKeepFor);
  EXPECT_EQ(store.take(*old, t + AnswerStore::kKeepFor + 1s), std::nullopt);
  EXPECT_EQ(store.take(*fresh, t + AnswerStore::kKeepFor + 1s), "fresh");
  // At most kMaxWaiting wait: the oldest makes room.
  std::vector<std::string> names;
  // The loop puts one answer more than fits, each 1 ms after the last, so there is one clear
  // oldest: number 0 goes and number kMaxWaiting stays.
  for (std::size_t i = 0; i <= AnswerStore::kMaxWaiting; ++i) names.push_back(*store.put(std::to_string(i), t + i * 1ms));
  EXPECT_EQ(store.waiting(), AnswerStore::kMaxWaiting);
  EXPECT_EQ(store.take(names.front(), t + 1s), std::nullopt);
  EXPECT_EQ(store.take(names.back(), t + 1s), std::to_string(AnswerStore::kMaxWaiting));
}

}  // namespace
}  // namespace kobarin::shell
