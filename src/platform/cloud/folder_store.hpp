#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/cloud/key_value_store.hpp"
#include "platform/error.hpp"

namespace quib::platform {
class FileWatch;
}

namespace quib::platform::cloud {

class CloudStoreError : public Error {
 public:
  using Error::Error;
};

// A store kept as a folder of one small file per entry (the entry's binary
// property list), each written to a hidden temporary file and renamed into
// place, so that a reader, or a file-sync tool carrying the folder to another
// machine, never sees half a value. The folder is 0700 and its files 0600: the
// entries may hold passwords.
//
// Entry file names are the entry name with every byte outside [A-Za-z0-9_-]
// written as %XX, then ".plist". Anything else in the folder (hidden files, a
// sync tool's temporary or conflict copies) is none of the store's business.
// An entry file that is not a property list, is too large or is not a plain
// file reads as no entry.
class FolderStore : public KeyValueStore {
 public:
  static constexpr std::size_t kMaxEntryBytes = 16u << 20;

  // Creates the folder when missing. Throws CloudStoreError when it cannot.
  explicit FolderStore(std::filesystem::path folder);
  ~FolderStore() override;

  std::optional<plist::Value> object(const std::string& key) override;
  // Throws CloudStoreError when the entry cannot be written (the old one stays).
  void set(const std::string& key, const plist::Value& value) override;
  void removeObject(const std::string& key) override;
  void synchronize() override {}
  void setNoticeHandler(NoticeHandler handler) override;
  bool waitUntilSent(std::chrono::milliseconds) override { return true; }
  std::string description() const override;

  const std::filesystem::path& folder() const { return folder_; }

  // The file name of an entry, or nothing for a name too long to be one.
  static std::optional<std::string> fileNameFor(const std::string& key);
  // The entry a file name stands for, or nothing when the store did not make it.
  static std::optional<std::string> keyForFileName(const std::string& fileName);

 private:
  void filesChanged(const std::vector<std::string>& fileNames);
  std::optional<std::string> readFile(const std::string& fileName) const;

  std::filesystem::path folder_;
  std::mutex mutex_;
  NoticeHandler handler_;
  // What this process last wrote to each file (nothing: removed it), so that
  // the watcher does not report the store's own writes as another device's.
  std::map<std::string, std::optional<std::string>> ownWrites_;
  std::unique_ptr<FileWatch> watcher_;
};

}  // namespace quib::platform::cloud
