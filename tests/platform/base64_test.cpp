#include "platform/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quib::platform {
namespace {

using namespace std::string_literals;

TEST(Base64, EncodesWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {":", "Og=="},
      {"admin:sandbox-demo", "YWRtaW46c2FuZGJveC1kZW1v"},
      {"\xfb\xff\xbf", "+/+/"},
      {"a\0b"s, "YQBi"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encodeBase64(bytes), text) << text;
    EXPECT_EQ(decodeBase64(text), bytes) << text;
  }
}

TEST(Base64, DecodesStandardPaddedTextOnly) {
  const char* refused[] = {
      "Zg=",       // length not a multiple of four
      "Z===",      // three "="
      "====",      //
      "Zg==Zm9v",  // padding in the middle
      "YW=j",      //
      "Zm9v\n",    // line break
      " Zm9v",     // space
      "Zm-_",      // the URL alphabet is not this one
      "YW J",      //
  };
  for (const char* text : refused) EXPECT_EQ(decodeBase64(text), std::nullopt) << text;
}

}  // namespace
}  // namespace quib::platform
