/*
 * Tests three parsers used for startup options. parseListenAddress accepts only a loopback host
 * with an explicit port and formats the host again for display. normalisePathPiece rewrites a path
 * piece to one leading slash with no empty segments, and rejects characters and dot segments with
 * BadRequest. readPasswordFile returns the first line of a file without its line ending, and
 * throws Error when the file cannot be read.
 */
#include "sandbox/options.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/error.hpp"
#include "sandbox/api_bodies.hpp"
#include "sandbox/router.hpp"

namespace quib::sandbox {
namespace {

TEST(SandboxListenAddressTest, AcceptsLoopbackOnly) {
  struct Case {
    std::string_view text;
    std::string host;
    std::uint16_t port;
    std::string shown;
  };
  // hostAndPort(8) prints the host with the port it is given, so the shown column tests
  // formatting, including brackets around an IPv6 host; "localhost" becomes 127.0.0.1.
  const Case good[] = {
      {"127.0.0.1:0", "127.0.0.1", 0, "127.0.0.1:8"},
      {"127.1.2.3:65535", "127.1.2.3", 65535, "127.1.2.3:8"},
      {"localhost:80", "127.0.0.1", 80, "127.0.0.1:8"},
      {"[::1]:8080", "::1", 8080, "[::1]:8"},
  };
  for (const Case& c : good) {
    ListenAddress a = parseListenAddress(c.text);
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.hostAndPort(8), c.shown) << c.text;
  }
  // Rejected: wildcard and non-loopback hosts, other names, a missing, empty, too large, negative
  // or non-numeric port, and an IPv6 host without brackets.
  for (std::string_view text :
       {"0.0.0.0:0", "192.168.1.2:80", "[::]:0", "[fe80::1]:0", "example.org:80", "127.0.0.1",
        "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:8x", "::1:80"}) {
    EXPECT_THROW(parseListenAddress(text), Error) << text;
  }
}

TEST(SandboxPathPieceTest, Normalises) {
  struct Case {
    std::string_view in, out;
  };
  // "" and "/" both give "". A missing leading slash is added, repeated slashes merge into one,
  // and a trailing slash is removed.
  const Case cases[] = {
      {"", ""},         {"/", ""},           {"/dns", "/dns"},
      {"dns/", "/dns"}, {"//a//b/", "/a/b"}, {"/control-v1.2_~", "/control-v1.2_~"}};
  for (const Case& c : cases) EXPECT_EQ(normalisePathPiece(c.in), c.out) << c.in;
  // Spaces, "?" and "#", percent escapes, and "." or ".." segments are all rejected.
  for (std::string_view bad : {"/a b", "/a?b", "/a#b", "/%2e", "/..", "/a/./b"})
    EXPECT_THROW(normalisePathPiece(bad), BadRequest) << bad;
}

TEST(SandboxPasswordFileTest, ReadsTheFirstLineWithoutItsEnding) {
  // mkstemp fills in the XXXXXX and creates the file, which gives a unique path; the descriptor is
  // closed because the file is rewritten through ofstream.
  char path[] = "/tmp/quib-sandbox-password-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // Binary mode keeps the \r\n as written, so the expected result shows that the \r is removed
  // along with the \n.
  std::ofstream(path, std::ios::binary) << "s3cr3t pass\r\nsecond line\n";
  EXPECT_EQ(readPasswordFile(path), "s3cr3t pass");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "no newline";
  EXPECT_EQ(readPasswordFile(path), "no newline");
  // After the file is deleted, reading it must throw Error.
  unlink(path);
  EXPECT_THROW(readPasswordFile(path), Error);
}

}  // namespace
}  // namespace quib::sandbox
