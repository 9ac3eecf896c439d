// A small program on the networking layer: lists a server's items and uploads
// a file, showing the upload's progress on the terminal.
//
//   networking_client BASE_URL FILE
//
// It expects GET BASE_URL/items to answer {"items": [{"name": ..., "size_bytes": ...}]}
// and POST BASE_URL/upload to take a multipart form with a "file" part.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "networking/client.hpp"
#include "platform/json/decoder.hpp"
#include "platform/runtime/tasks.hpp"

// The layer's headers stand on their own: no transport library leaks through.
#if defined(CURLINC_CURL_H) || defined(__CURL_CURL_H) || defined(BOOST_BEAST_VERSION)
#error "the networking headers must not pull in libcurl or Beast"
#endif

namespace networking = quib::networking;
namespace runtime = quib::platform::runtime;

struct Item {
  std::string name;
  long long sizeBytes = 0;

  // Member names arrive in snake case; the layer converts them before matching.
  static Item decode(const quib::platform::json::Decoder& decoder) {
    auto keyed = decoder.keyed();
    return {keyed.decode<std::string>("name"), keyed.decode<long long>("sizeBytes")};
  }
};

runtime::Awaitable<int> run(std::string baseURL, std::string path) {
  networking::NetworkingClient client(baseURL, 30);
  client.headers["Accept"] = "application/json";
  client.defaultCollectionParsingKeyPath = "items";

  const auto items = co_await client.get<std::vector<Item>>("/items").value();
  std::cout << items.size() << " item(s) on the server\n";
  for (const auto& item : items)
    std::cout << "  " << item.name << " (" << item.sizeBytes << " bytes)\n";

  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    co_return 2;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto name = path.substr(path.find_last_of('/') + 1);
  auto upload =
      client.post("/upload", {{"description", "uploaded by the example"}},
                  networking::MultipartData("file", data, name, "application/octet-stream"));
  std::string answer;
  for (const auto& [body, progress] : co_await upload.values()) {
    if (body) {
      answer = *body;
    } else if (progress.totalUnitCount > 0) {
      std::cout << "\ruploading " << name << ": "
                << progress.completedUnitCount * 100 / progress.totalUnitCount << "%" << std::flush;
    }
  }
  std::cout << "\nserver answered: " << answer << "\n";
  co_return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " BASE_URL FILE\n";
    return 64;
  }
  try {
    return runtime::runBlocking(run(argv[1], argv[2]));
  } catch (const networking::NetworkingError& error) {
    std::cerr << "request failed: " << error.description() << " (" << error.code() << ")\n";
  } catch (const std::exception& error) {
    std::cerr << "failed: " << error.what() << "\n";
  }
  return 1;
}
