/*
 * Stores each entry as one file in a private folder and turns changes made there by others into
 * notices. fileNameFor and keyForFileName convert between entry names and file names, and they are
 * exact inverses. object reads an entry's file through readFile, and set and removeObject change
 * the file. A file watcher on the folder feeds filesChanged, which works on the watcher's thread.
 * mutex_ guards handler_ and ownWrites_. set and removeObject record each of the store's own
 * writes in ownWrites_ so that filesChanged can leave them out of the notices.
 */
#include "platform/cloud/folder_store.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/file_watch.hpp"
#include "platform/paths.hpp"
#include "platform/plist/codec.hpp"
#include "platform/private_file.hpp"

namespace quib::platform::cloud {

namespace {
constexpr const char* kSuffix = ".plist";
// A common limit on the length of one file name. With the 6-byte suffix, an escaped name can be up
// to 249 bytes long, so a key of 84 bytes that all need escaping (252 bytes) is refused.
constexpr std::size_t kMaxFileName = 255;

// Only these bytes appear as themselves in a file name. Every other byte is escaped, including '%'
// and '.'. So the escaping is never ambiguous, and no entry file name starts with a dot, which
// keeps hidden temporary files out of the entries.
bool plainByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}
}  // namespace

// The names are kept in the order given, with no duplicates removed.
StoreNotice changedExternally(const std::vector<std::string>& names) {
  plist::Array list;
  for (const auto& name : names) list.emplace_back(name);
  return StoreNotice{kDidChangeExternallyNotification,
                     plist::Dictionary{{kChangedKeysKey, plist::Value(std::move(list))}}};
}

// Each byte that plainByte does not accept becomes '%' plus two upper-case hex digits. For
// example, "a b" becomes "a%20b.plist" and "50%" becomes "50%25.plist". The length limit applies
// to the escaped name, and an empty key has no file name.
std::optional<std::string> FolderStore::fileNameFor(const std::string& key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (plainByte(u)) {
      name += c;
    } else {
      name += '%';
      name += kHex[u >> 4];
      name += kHex[u & 0xF];
    }
  }
  if (key.empty() || name.size() + std::strlen(kSuffix) > kMaxFileName) return std::nullopt;
  return name + kSuffix;
}

// Refuses every name that fileNameFor could not have produced: a missing suffix, lower-case hex, a
// stray or cut-off '%', or any other byte. This way each key has exactly one file.
std::optional<std::string> FolderStore::keyForFileName(const std::string& fileName) {
  const std::string suffix = kSuffix;
  if (fileName.size() <= suffix.size() ||
      fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  const auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is not how the store writes it
  };
  std::string key;
  const std::size_t end = fileName.size() - suffix.size();
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(fileName[i]);
    if (plainByte(c)) {
      key += static_cast<char>(c);
    } else if (c == '%' && i + 2 < end) {
      const int high = hexValue(fileName[i + 1]);
      const int low = hexValue(fileName[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      const auto byte = static_cast<unsigned char>(high * 16 + low);
      // "%41" would decode to 'A', which the store writes as a plain byte. Accepting it would let
      // two files stand for the same key.
      if (plainByte(byte)) return std::nullopt;  // not the store's own spelling
      key += static_cast<char>(byte);
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  if (key.empty()) return std::nullopt;
  return key;
}

// The folder is created and checked before the watcher is built. watcher_ is assigned only after
// add succeeds, so any throw leaves no watcher running.
FolderStore::FolderStore(std::filesystem::path folder) : folder_(std::move(folder)) {
  if (folder_.empty()) throw CloudStoreError("the cloud folder has no name");
  try {
    ensurePrivateDirectory(folder_);
  } catch (const Error& e) {
    throw CloudStoreError("cannot use the cloud folder " + folder_.string() + ": " + e.what());
  }
  struct stat info {};
  if (::stat(folder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw CloudStoreError("the cloud folder " + folder_.string() + " is not a folder");
  }
  // Someone else's folder could be read or swapped by its owner.
  if (info.st_uid != ::geteuid()) {
    throw CloudStoreError("the cloud folder " + folder_.string() + " belongs to another user");
  }
  // The callback runs on the watcher's thread. The set removes duplicate names, because one rename
  // can produce several events for the same file.
  auto watch = std::make_unique<FileWatch>([this](const FileEvents& batch) {
    std::set<std::string> names;
    for (const auto& event : batch.events) {
      if (!event.name.empty()) names.insert(event.name);
    }
    if (batch.overflowed) {
      // Events were lost: look at every file there is.
      std::error_code ec;
      // Errors from the listing are ignored through ec, so a folder that cannot be listed gives
      // only the names from the events.
      for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        names.insert(entry.path().filename().string());
      }
    }
    if (!names.empty()) filesChanged(std::vector<std::string>(names.begin(), names.end()));
  });
  try {
    // Completed writes, renames in and out, and deletions cover writes that are renamed into place
    // as well as removals.
    watch->add(folder_, IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
  } catch (const FileWatchError& e) {
    throw CloudStoreError("cannot watch the cloud folder " + folder_.string() + ": " + e.what());
  }
  watcher_ = std::move(watch);
}

FolderStore::~FolderStore() {
  // Releases the watcher first, ahead of the members that its callback uses.
  watcher_.reset();
}

std::string FolderStore::description() const {
  return "folder " + folder_.string();
}

// Returns nothing when the file cannot be opened, is not a regular file, is larger than
// kMaxEntryBytes or fails to read. An empty file gives an empty string.
std::optional<std::string> FolderStore::readFile(const std::string& fileName) const {
  const auto path = folder_ / fileName;
  // Not through a link, and never blocking on a pipe planted in the folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> content;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) <= kMaxEntryBytes) {
    std::string bytes;
    char buffer[65536];
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
      // The size is checked again as the bytes come in, because fstat only saw the size at open.
      if (bytes.size() > kMaxEntryBytes) {
        ok = false;  // grew while being read
        break;
      }
    }
    if (ok) content = std::move(bytes);
  }
  ::close(fd);
  return content;
}

std::optional<plist::Value> FolderStore::object(const std::string& key) {
  const auto fileName = fileNameFor(key);
  // A key that is too long to have a file is treated as no entry.
  if (!fileName) return std::nullopt;
  const auto bytes = readFile(*fileName);
  if (!bytes) return std::nullopt;
  try {
    return plist::decode(*bytes);
  } catch (const plist::FormatError&) {
    return std::nullopt;  // a damaged entry is no entry
  }
}

void FolderStore::set(const std::string& key, const plist::Value& value) {
  const auto fileName = fileNameFor(key);
  if (!fileName) throw CloudStoreError("the entry name is too long for the cloud folder");
  const auto bytes = plist::encodeBinary(value);
  const std::string content(bytes.begin(), bytes.end());
  // The write and its record in ownWrites_ happen under one lock. filesChanged takes the same
  // lock, so it cannot see the new file before the record exists. If the write throws, no record
  // is made.
  std::lock_guard lock(mutex_);
  try {
    writePrivateFileAtomically(folder_ / *fileName, content);
  } catch (const Error& e) {
    throw CloudStoreError(e.what());
  }
  ownWrites_[*fileName] = content;
}

void FolderStore::removeObject(const std::string& key) {
  const auto fileName = fileNameFor(key);
  // A key that cannot have a file cannot have been stored, so there is nothing to remove.
  if (!fileName) return;
  std::lock_guard lock(mutex_);
  if (::unlink((folder_ / *fileName).c_str()) != 0 && errno != ENOENT) {
    throw CloudStoreError("cannot remove " + (folder_ / *fileName).string() + ": " +
                          std::strerror(errno));
  }
  // nullopt is also what readFile returns for a missing file, so the deletion event for this
  // removal matches the record and is skipped.
  ownWrites_[*fileName] = std::nullopt;
}

void FolderStore::setNoticeHandler(NoticeHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// Example: set writes "X" and records "X" for "k.plist". When the event arrives, readFile returns
// "X", so the change is skipped, and the record stays so a repeated event is skipped too. If
// another device later writes "Y", the contents differ, the record is dropped and "k" is reported.
void FolderStore::filesChanged(const std::vector<std::string>& fileNames) {
  std::vector<std::string> changed;
  NoticeHandler handler;
  {
    std::lock_guard lock(mutex_);
    for (const auto& fileName : fileNames) {
      const auto key = keyForFileName(fileName);
      if (!key) continue;
      const auto content = readFile(fileName);
      if (const auto own = ownWrites_.find(fileName); own != ownWrites_.end()) {
        if (own->second == content) continue;  // what this store itself left there
        ownWrites_.erase(own);
      }
      changed.push_back(*key);
    }
    // The handler is copied under the lock and called after the lock is released, so it can call
    // back into the store without a deadlock.
    handler = handler_;
  }
  if (!changed.empty() && handler) handler(changedExternally(changed));
}

}  // namespace quib::platform::cloud
