// The example program, built from the public headers only, run against a
// loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "networking/support/loopback_server.hpp"
#include "support/run_process.hpp"

namespace {

using quib::testing::Answer;
using quib::testing::LoopbackServer;
using quib::testing::RecordedRequest;

TEST(NetworkingExample, ListsItemsAndUploadsAFileWithProgress) {
  // Any target starting with /items gets the two-item listing; everything else is treated as the
  // upload.
  LoopbackServer server([](const RecordedRequest& request) {
    // The layer's GET URLs end in "?" when they carry no parameters.
    if (request.target.starts_with("/items")) {
      return Answer{200,
                    {{"Content-Type", "application/json"}},
                    R"({"items":[{"name":"notes.txt","size_bytes":120},)"
                    R"({"name":"photo.png","size_bytes":40960}]})"};
    }
    // The answer repeats the received body size, so the program's printed line can be matched
    // against the recorded request.
    return Answer{201, {}, "stored " + std::to_string(request.body.size()) + " bytes"};
  });
  // A 2 MiB file in the temp directory, written and closed before the program reads it.
  const auto file = std::filesystem::temp_directory_path() / "quib-example-upload.bin";
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(2 * 1024 * 1024, 'x');
  }
  const auto result = quib::testing::runProcess(
      {quib::testing::builtBinary("examples/networking_client/networking_client"), server.url(),
       file.string()});
  // Removed before any assertion, so a failing check leaves no file behind.
  std::filesystem::remove(file);

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("2 item(s) on the server"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("photo.png (40960 bytes)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("uploading quib-example-upload.bin: 100%"), std::string::npos)
      << result.out;
  const auto seen = server.requests();
  // One listing and one upload; seen[1] is the upload, whose size must match the program's output.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(result.out.find("server answered: stored " + std::to_string(seen[1].body.size())),
            std::string::npos)
      << result.out;
  EXPECT_NE(seen[1].body.find("name=\"description\""), std::string::npos);
}

TEST(NetworkingExample, ReportsAFailedRequest) {
  // Every request gets 404 with an empty JSON object, so the program's first request fails.
  LoopbackServer server([](const RecordedRequest&) { return Answer{404, {}, "{}"}; });
  const auto result = quib::testing::runProcess(
      {quib::testing::builtBinary("examples/networking_client/networking_client"), server.url(),
       "/nonexistent"});
  EXPECT_EQ(result.exitCode, 1);
  // The message names the status and its code.
  EXPECT_NE(result.err.find("request failed: Not Found (404)"), std::string::npos) << result.err;
}

}  // namespace
