/*
 * Checks that the sandbox's Basic authentication accepts only the exact configured user and
 * password. It must reject headers that are missing, empty, use another scheme, lack padding, have
 * text merged after the credentials, or carry near-miss credentials.
 */
#include "sandbox/basic_auth.hpp"

#include <gtest/gtest.h>

namespace quib::sandbox {
namespace {

TEST(SandboxBasicAuthTest, AcceptsOnlyTheConfiguredUser) {
  BasicAuth auth("admin", "pa:ss");
  struct Case {
    std::optional<std::string_view> header;
    bool accepted;
  };
  // The password contains a colon and is still accepted when sent whole.
  const Case cases[] = {
      {"Basic YWRtaW46cGE6c3M=", true},  // admin:pa:ss
      {"basic YWRtaW46cGE6c3M=", true},  // the scheme ignores letter case
      {std::nullopt, false},
      {"", false},
      {"Basic ", false},
      {"Bearer YWRtaW46cGE6c3M=", false},
      {"Basic YWRtaW46cGE6c3M", false},          // padding missing
      {"Basic YWRtaW46cGE6c3M=, extra", false},  // a header merged into the credentials
      {"Basic YWRtaW46cGE6cw==", false},         // admin:pa:s
      {"Basic YWRtaW46cGE6c3Mx", false},         // admin:pa:ss1
      {"Basic cm9vdDpwYTpzcw==", false},         // root:pa:ss
  };
  for (const Case& c : cases)
    EXPECT_EQ(auth.accepts(c.header), c.accepted) << c.header.value_or("(none)");
}

// With both values empty the credentials are the single colon, yet "Basic " with nothing after it
// is still refused.
TEST(SandboxBasicAuthTest, EmptyUserAndPasswordAreTheSingleColon) {
  BasicAuth auth("", "");
  EXPECT_TRUE(auth.accepts("Basic Og=="));
  EXPECT_FALSE(auth.accepts("Basic "));
}

}  // namespace
}  // namespace quib::sandbox
