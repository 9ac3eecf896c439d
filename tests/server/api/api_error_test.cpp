#include "server/api_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using quib::server::ApiError;

struct TextCase {
  std::string name;
  ApiError error;
  std::string text;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class ApiErrorTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ApiErrorTextTest, DescribesTheCase) {
  const auto& c = GetParam();
  EXPECT_EQ(c.error.errorDescription(), c.text);
  EXPECT_EQ(c.error.localizedDescription(), c.text);
  // Callers holding the base class see the same text.
  const quib::Error& base = c.error;
  EXPECT_EQ(base.localizedDescription(), c.text);
  EXPECT_EQ(std::string(c.error.what()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ApiErrorTextTest,
    ::testing::Values(
        TextCase{"TimedOut", ApiError::httpError(0), "Request timed out."},
        TextCase{"TimedOutIgnoresMessage", ApiError::httpError(0, "late"), "Request timed out."},
        TextCase{"HttpCode", ApiError::httpError(503), "Request failed with HTTP code 503"},
        TextCase{"HttpCodeNegative", ApiError::httpError(-7), "Request failed with HTTP code -7"},
        TextCase{"HttpCodeAndMessage", ApiError::httpError(500, "database is locked"),
                 "Request failed with HTTP code 500. Error: database is locked"},
        TextCase{"HttpCodeEmptyMessage", ApiError::httpError(404, ""),
                 "Request failed with HTTP code 404. Error: "},
        TextCase{"MinimumVersion", ApiError::minimumVersion("0.107.0"),
                 "Are you running version 0.107.0 of Orrinet Home?"},
        TextCase{"InvalidUrl", ApiError::invalidUrl(), "Invalid hostname or port."},
        TextCase{"InvalidAuth", ApiError::invalidAuth(),
                 "Invalid authentication or privacy setting."},
        TextCase{"Other", ApiError::other(), "Can't reach Orrinet Home."}),
    [](const auto& info) { return info.param.name; });

TEST(ApiErrorTest, CarriesItsPayload) {
  const auto http = ApiError::httpError(418, "teapot");
  EXPECT_EQ(http.kind(), ApiError::Kind::HttpError);
  EXPECT_EQ(http.statusCode(), 418);
  EXPECT_EQ(http.message(), "teapot");
  EXPECT_EQ(ApiError::minimumVersion("1.2").version(), "1.2");
  EXPECT_EQ(ApiError::other().kind(), ApiError::Kind::Other);
  EXPECT_EQ(ApiError::httpError(503), ApiError::httpError(503));
  EXPECT_NE(ApiError::httpError(503), ApiError::httpError(503, "busy"));
  EXPECT_NE(ApiError::invalidUrl(), ApiError::invalidAuth());
}

// The action registry reports the kind by this text.
TEST(ApiErrorTest, KindTextsAreTheEnumeratorNames) {
  using K = ApiError::Kind;
  const std::pair<K, const char*> kinds[] = {{K::HttpError, "HttpError"},
                                             {K::MinimumVersion, "MinimumVersion"},
                                             {K::InvalidUrl, "InvalidUrl"},
                                             {K::InvalidAuth, "InvalidAuth"},
                                             {K::Other, "Other"}};
  for (const auto& [kind, text] : kinds) EXPECT_STREQ(quib::server::kindName(kind), text);
  EXPECT_STREQ(quib::server::kindName(static_cast<K>(1000)), "Other");
}

}  // namespace
