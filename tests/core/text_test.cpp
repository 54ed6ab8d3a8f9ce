#include <gtest/gtest.h>

#include "core/text.h"

namespace kobarin {
namespace {

TEST(Utf8Lossy, KeepsValidTextAndReplacesEachBadSequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ok ü漢🙂", "ok ü漢🙂"},
      {"a\xffz", "a" + r + "z"},
      {"a\xC0\xAFz", "a" + r + r + "z"},    // overlong: neither byte can start a character
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"a\xE2\x82", "a" + r},               // a three-byte sequence cut short is one
      {"end\xE6\xBC", "end" + r},
  };
  for (const auto& k : cases) EXPECT_EQ(utf8_lossy(k.in), k.out) << k.in;
}

TEST(Trim, UnicodeAndAscii) {
  EXPECT_EQ(trim_unicode("\u3000 x y\u00A0\n"), "x y");
  EXPECT_EQ(trim_unicode("\xff "), "\xff");
  EXPECT_EQ(trim_ascii(" \t x \r\n"), "x");
  EXPECT_EQ(trim_ascii("  "), "");
}

}  // namespace
}  // namespace kobarin

TEST(AppendUtf8, EachLengthAndWhatIsNoCharacter) {
  const std::pair<char32_t, std::string> cases[] = {
      {U'A', "A"},           {0x00E9, "\xC3\xA9"},         {0x6F22, "\xE6\xBC\xA2"},
      {0x1F600, "\xF0\x9F\x98\x80"}, {0xD800, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& [cp, bytes] : cases) {
    std::string out = "x";
    kobarin::append_utf8(out, cp);
    EXPECT_EQ(out, "x" + bytes) << static_cast<uint32_t>(cp);
  }
}
