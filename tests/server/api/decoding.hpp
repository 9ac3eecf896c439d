#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/decoder.hpp"
#include "server/orrinet_home_api.hpp"

namespace quib::server::testing {

using Kind = platform::json::DecodingError::Kind;

// Decodes as the client does, with the snake-case key conversion.
template <class T>
T decodeAnswer(std::string_view text) {
  return platform::json::decode<T>(text, OrrinetHomeAPI3::decoderOptions());
}

// One answer and what decoding it must give: nothing (success) or the kind of
// failure, and where.
struct FailureCase {
  std::string name;
  std::string json;
  std::optional<Kind> failure;
  std::string path = {};
};

// Names the case in failure messages instead of dumping its bytes.
inline void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

template <class T>
void expectOutcome(const FailureCase& c) {
  SCOPED_TRACE(c.json);
  try {
    (void)decodeAnswer<T>(c.json);
    EXPECT_FALSE(c.failure) << "decoded, expected "
                            << platform::json::DecodingError::kindName(*c.failure);
  } catch (const platform::json::DecodingError& e) {
    ASSERT_TRUE(c.failure) << "unexpected failure: " << e.what();
    EXPECT_EQ(e.kind(), *c.failure) << e.what();
    EXPECT_EQ(platform::json::pathText(e.codingPath()), c.path) << e.what();
  }
}

inline std::string caseName(const ::testing::TestParamInfo<FailureCase>& info) {
  return info.param.name;
}

}  // namespace quib::server::testing
