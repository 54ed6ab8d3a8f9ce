#include <gtest/gtest.h>

#include "core/json.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::run_invoke;

// kobarin-invoke reads its argument with the shared parser: a text nested past the limit is
// refused with the parser's reason and nothing runs; one at the limit reaches the command.
TEST(InvokeTool, RefusesArgumentsNestedPastTheLimit) {
  struct Case {
    std::size_t depth;  // of the whole argument object
    int exit_code;
  } cases[] = {{kMaxJsonDepth, 0}, {kMaxJsonDepth + 1, 2}, {60000, 2}};
  for (const auto& c : cases) {
    std::size_t inner = c.depth - 1;
    std::string args = R"({"unused":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
    auto r = run_invoke({"system_memory_gb", args});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.depth << r.err;
    if (c.exit_code == 0) {
      EXPECT_TRUE(r.answer["ok"].is_number_unsigned()) << r.out;
    } else {
      EXPECT_NE(r.err.find(json_too_deep_error()), std::string::npos) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
}

}  // namespace
}  // namespace kobarin
