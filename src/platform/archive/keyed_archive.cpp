/*
 * Wraps an object's fields in a dictionary tagged with an archiver name, a version and the class
 * name, and encodes it as a binary property list; unarchiveFields undoes this and gives the fields
 * only when the archiver name and class name both match.
 */
#include "platform/archive/keyed_archive.hpp"

#include "platform/plist/codec.hpp"

namespace quib::platform::archive {
namespace {
constexpr const char* kArchiverName = "QuibKeyedArchiver";
constexpr std::int64_t kArchiveVersion = 1;
}  // namespace

std::optional<plist::Value> KeyedUnarchiver::decode(const std::string& key) const {
  // decode copies the stored value; find hands out a pointer into the fields instead.
  if (const auto* value = find(key)) return *value;
  return std::nullopt;
}

const plist::Value* KeyedUnarchiver::find(const std::string& key) const {
  const auto it = fields_->find(key);
  return it == fields_->end() ? nullptr : &it->second;
}

plist::Bytes archive(std::string_view className, const plist::Dictionary& fields) {
  plist::Dictionary root{
      {"$archiver", plist::Value(kArchiverName)},
      {"$version", plist::Value(kArchiveVersion)},
      {"$class", plist::Value(std::string(className))},
      {"$fields", plist::Value(fields)},
  };
  return plist::encodeBinary(plist::Value(std::move(root)));
}

std::optional<plist::Dictionary> unarchiveFields(const plist::Bytes& bytes,
                                                 std::string_view expectedClassName) {
  plist::Value root;
  // Malformed bytes give nothing rather than an exception; only FormatError is caught here.
  try {
    root = plist::decode(bytes);
  } catch (const plist::FormatError&) {
    return std::nullopt;
  }
  const auto* dict = root.getIf<plist::Dictionary>();
  if (!dict) return std::nullopt;
  const auto archiver = dict->find("$archiver");
  const auto className = dict->find("$class");
  const auto fields = dict->find("$fields");
  if (archiver == dict->end() || className == dict->end() || fields == dict->end()) {
    return std::nullopt;
  }
  const auto* archiverName = archiver->second.getIf<std::string>();
  const auto* name = className->second.getIf<std::string>();
  const auto* values = fields->second.getIf<plist::Dictionary>();
  // $version is not checked; a wrong value type under any of the three keys gives nothing, as does
  // an archive of another class.
  if (!archiverName || *archiverName != kArchiverName || !name || *name != expectedClassName ||
      !values) {
    return std::nullopt;
  }
  return *values;
}

}  // namespace quib::platform::archive
