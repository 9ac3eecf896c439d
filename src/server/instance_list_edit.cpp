/*
 * Validates new records and performs every write of the stored instance list as a decode, change,
 * encode and write inside the suite's update under InstanceStorage::kStorageKey. A stored value
 * that is not data, or that does not decode, raises InstanceListEditError instead of being
 * overwritten. After each write the list is read back through InstanceStorage so the mirrored list
 * catches up.
 */
#include "server/instance_list_edit.hpp"

#include <algorithm>

#include "platform/terminal_text.hpp"
#include "server/app_group.hpp"
#include "server/instance_storage.hpp"

namespace quib::server {

using platform::plist::Bytes;
using platform::plist::Value;

namespace {

bool isBlank(std::string_view text) {
  // An empty text counts as blank, and only ASCII whitespace is recognised, so a name made of
  // other space characters passes.
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

void validateNewInstance(const QUIB_Instance& instance) {
  // The list is stored as JSON, which holds only UTF-8: one record that is
  // not would make the whole list unreadable.
  const auto requireUtf8 = [](std::string_view text, const std::string& what) {
    if (!platform::isValidUtf8(text))
      throw InvalidInstanceError("the " + what + " is not UTF-8 text");
  };
  requireUtf8(instance.name, "name");
  requireUtf8(instance.icon.value_or(""), "icon");
  requireUtf8(instance.host, "host");
  requireUtf8(instance.apiPath, "API path");
  requireUtf8(instance.username, "user name");
  requireUtf8(instance.password, "password");
  if (instance.headers) {
    for (const auto& [name, value] : *instance.headers) {
      requireUtf8(name, "name of a header field");
      requireUtf8(value, "header field " + (platform::isValidUtf8(name) ? name : "?"));
    }
  }
  if (isBlank(instance.name)) throw InvalidInstanceError("the name must not be blank");
  if (instance.host.empty()) throw InvalidInstanceError("the host must not be empty");
  // Port 0 is accepted; it means no port appears in the URL.
  if (instance.port < 0 || instance.port > 65535) {
    throw InvalidInstanceError("the port is a number from 0 to 65535");
  }
  // The rule is whether the status URL built from these fields is valid. For example, host
  // "fe80::1" with port 0 fails, and then gets the bracket hint below.
  const std::string url = instance.apiBaseURL() + "status";
  if (isValidRequestUrl(url)) return;
  const std::string_view host(instance.host);
  // Only the part before the first "/" is the address.
  const auto address = host.substr(0, host.find('/'));
  // Two colons outside brackets: an IPv6 address, which a URL writes bracketed.
  if (address.find(':') != address.rfind(':') && address.front() != '[') {
    throw InvalidInstanceError("an IPv6 address is written in brackets in a URL: use [" +
                               std::string(address) + "] as the host, not " + std::string(address));
  }
  throw InvalidInstanceError("host, port and API path do not form a valid URL: " + url);
}

std::vector<QUIB_Instance> decodeStoredInstanceList(const std::optional<Value>& stored) {
  // Having no stored value at all means an empty list, and so does empty data.
  if (!stored) return {};
  const auto* bytes = stored->getIf<Bytes>();
  if (!bytes) {
    throw InstanceListEditError(std::string("\"") + InstanceStorage::kStorageKey +
                                "\" holds something other than data; not changing it");
  }
  if (bytes->empty()) return {};
  try {
    // Only a DecodingError is turned into an InstanceListEditError; any other exception passes
    // through unchanged.
    return decodeInstanceList(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  } catch (const platform::json::DecodingError& e) {
    throw InstanceListEditError(std::string("the stored instance list cannot be read (") +
                                e.what() + "); not changing it");
  }
}

void updateStoredInstanceList(const std::function<void(std::vector<QUIB_Instance>&)>& change) {
  appGroupSuiteOrStandard()->update(InstanceStorage::kStorageKey,
                                    [&](std::optional<Value> stored) -> std::optional<Value> {
                                      // A throw from decoding or from `change` leaves this
                                      // callback before any value is returned.
                                      auto list = decodeStoredInstanceList(stored);
                                      change(list);
                                      const std::string json = encodeInstanceList(list);
                                      // A value is always returned, so the key is rewritten even
                                      // when `change` left the list as it was.
                                      return Value(Bytes(json.begin(), json.end()));
                                    });
  // Read the list back through the store, as every reader does: that brings
  // the mirrored "instances" list, which some actions read, up to date at once.
  InstanceStorage().instances();
}

QUIB_Instance appendStoredInstance(QUIB_Instance instance) {
  validateNewInstance(instance);
  updateStoredInstanceList([&](std::vector<QUIB_Instance>& list) {
    std::int64_t position = 0;
    // The new position is one past the largest existing order, not the count. Orders 0 and 5 give
    // 6, and an empty list gives 0.
    for (const auto& existing : list) position = std::max(position, existing.positionOrder + 1);
    instance.positionOrder = position;
    list.push_back(instance);
  });
  return instance;
}

void removeStoredInstance(const platform::Uuid& id) {
  updateStoredInstanceList([&](std::vector<QUIB_Instance>& list) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const QUIB_Instance& i) { return i.id == id; });
    // This throws a plain InstanceListEditError, not the directory's UnknownInstanceError.
    if (it == list.end()) throw InstanceListEditError("no instance with id " + id.uuidString());
    list.erase(it);
  });
}

}  // namespace quib::server
