// The embedding: bytes come out of the binary exactly as they are in the files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "server/samples/embedded_fixtures.hpp"
#include "server/samples/samples.hpp"

namespace {

using namespace quib::server::samples;
namespace fixtures = quib::server::samples::testing;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Embed, KeepsEveryByteValueAndAShortLastLine) {
  std::string expected;
  for (int b = 0; b < 256; ++b) expected.push_back(static_cast<char>(b));
  expected += "tail";
  const std::string_view embedded = fixtures::allBytes();
  ASSERT_EQ(embedded.size(), expected.size());
  EXPECT_EQ(embedded, expected);
  // The terminator after the view is there for callers that need a C string, outside the view.
  EXPECT_EQ(embedded.data()[embedded.size()], '\0');
}

TEST(Embed, EmptyFileGivesEmptyView) {
  EXPECT_TRUE(fixtures::emptyFile().empty());
  EXPECT_NE(fixtures::emptyFile().data(), nullptr);
}

TEST(Embed, SamplesMatchTheDataFiles) {
  struct Case {
    const char* file;
    std::string_view (*embedded)();
  };
  const Case cases[] = {
      {"status.json", &status},
      {"stats.json", &stats},
      {"blocked_services_all.json", &blockedServicesAll},
      {"blocked_services_schedule.json", &blockedServicesSchedule},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string onDisk = readFile(std::string(QUIB_DATA_DIR) + "/" + c.file);
    EXPECT_FALSE(onDisk.empty());
    EXPECT_EQ(c.embedded(), onDisk);
  }
}

}  // namespace
