#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A file for its owner's eyes only (the web face's sign-in link): mode 0600,
// written whole through a temporary file in the same folder and a rename, so
// no reader ever sees it half written or readable by others.
//
//   PrivateFile link(quibHome() / "web-link", face.link() + "\n");
//   // ... removed when `link` goes, if it still holds what was written
namespace quib::host::web {

// Writes `content` to `path` as described; HostError when it cannot. A link
// or file already at `path` is replaced, never followed.
void writePrivateFile(const std::filesystem::path& path, std::string_view content);

class PrivateFile {
 public:
  PrivateFile(std::filesystem::path path, std::string content);
  // Removes the file unless it now holds something else (another host's).
  ~PrivateFile();
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string content_;
};

}  // namespace quib::host::web
