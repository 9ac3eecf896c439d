/*
 * Puts validation, id parsing, secret masking and announcement around the stored instance list.
 * Reads go through InstanceStorage. add goes through appendStoredInstance, while edit and remove
 * change the list inside updateStoredInstanceList's read-change-write. The announce callback runs
 * only after one of these returns without throwing.
 */
#include "server/instance_directory.hpp"

#include <algorithm>
#include <boost/json/object.hpp>

#include "platform/http/request.hpp"
#include "server/app_group.hpp"
#include "server/instance_storage.hpp"

namespace quib::server {

// Starts from the instance's full JSON, so header values appear exactly as they are in `instance`,
// masked only if list masked them.
boost::json::object ListedInstance::toJson() const {
  auto object = instance.toJson().as_object();
  object.erase("password");
  object["passwordSet"] = passwordSet;
  return object;
}

InstanceDirectory::InstanceDirectory(std::function<void()> announce)
    : announce_(std::move(announce)) {}

platform::Uuid InstanceDirectory::parseId(std::string_view text) {
  const auto id = platform::Uuid::parse(std::string(text));
  if (!id) throw InvalidInstanceError("not an instance id: " + std::string(text));
  return *id;
}

void InstanceDirectory::validate(const QUIB_Instance& instance) {
  // The general checks come first, so a header name that is not UTF-8 is reported as such before
  // the token test.
  validateNewInstance(instance);
  if (!instance.headers) return;
  for (const auto& [name, value] : *instance.headers) {
    // The API client would refuse every request with such a field.
    if (!platform::http::isToken(name)) throw InvalidInstanceError("invalid header name: " + name);
    if (!platform::http::isFieldValue(value)) {
      throw InvalidInstanceError("the value of header field " + name + " must be one line");
    }
  }
}

std::vector<QUIB_Instance> InstanceDirectory::instances() const {
  // Reading through the store keeps the mirrored list current, as every reader does.
  auto list = InstanceStorage().instances();
  // An empty result is decoded again from the raw stored value only so that an error can surface.
  // decodeStoredInstanceList throws InstanceListEditError when the value is not data or cannot be
  // decoded; otherwise the empty list is returned.
  if (list.empty()) {
    // The store reads an unreadable list as empty; say why instead.
    decodeStoredInstanceList(appGroupSuiteOrStandard()->storedObject(InstanceStorage::kStorageKey));
  }
  return list;
}

std::vector<ListedInstance> InstanceDirectory::list(Secrets secrets) const {
  std::vector<ListedInstance> listed;
  for (auto& instance : instances()) {
    ListedInstance item{std::move(instance), false};
    // passwordSet is taken before any masking, so it reflects the stored password under either
    // Secrets value.
    item.passwordSet = !item.instance.password.empty();
    if (secrets == Secrets::masked) {
      item.instance.password.clear();
      if (item.instance.headers) {
        for (auto& field : *item.instance.headers) field.second = kMaskedValue;
      }
    }
    listed.push_back(std::move(item));
  }
  return listed;
}

std::optional<QUIB_Instance> InstanceDirectory::find(std::string_view id) const {
  const auto uuid = parseId(id);
  // find reads through InstanceStorage, which treats an unreadable list as empty, so such a list
  // gives nothing here rather than an error.
  for (auto& instance : InstanceStorage().instances()) {
    if (instance.id == uuid) return std::move(instance);
  }
  return std::nullopt;
}

QUIB_Instance InstanceDirectory::add(QUIB_Instance instance) const {
  // A default-constructed id is replaced by a random one before validation.
  if (instance.id == platform::Uuid()) instance.id = platform::Uuid::random();
  validate(instance);
  // appendStoredInstance validates again and sets positionOrder to one past the largest stored
  // order.
  auto stored = appendStoredInstance(std::move(instance));
  announce();
  return stored;
}

QUIB_Instance InstanceDirectory::edit(std::string_view id,
                                      const std::function<void(QUIB_Instance&)>& change) const {
  const auto uuid = parseId(id);
  QUIB_Instance result;
  updateStoredInstanceList([&](std::vector<QUIB_Instance>& list) {
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const QUIB_Instance& i) { return i.id == uuid; });
    if (it == list.end()) throw UnknownInstanceError("no instance with id " + uuid.uuidString());
    QUIB_Instance edited = *it;
    // The change works on a copy inside the store update, so a throw from it or from validate
    // leaves `*it` as it was.
    change(edited);
    // Who it is and where it stands are not the edit's to change.
    edited.id = it->id;
    edited.positionOrder = it->positionOrder;
    validate(edited);
    *it = edited;
    result = std::move(edited);
  });
  // Reached only after the update returns; any throw inside the update skips the announcement.
  announce();
  return result;
}

void InstanceDirectory::remove(std::string_view id) const {
  const auto uuid = parseId(id);
  updateStoredInstanceList([&](std::vector<QUIB_Instance>& list) {
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const QUIB_Instance& i) { return i.id == uuid; });
    if (it == list.end()) throw UnknownInstanceError("no instance with id " + uuid.uuidString());
    // The other servers keep their order, and their positionOrder values are left with a gap.
    list.erase(it);
  });
  announce();
}

void InstanceDirectory::announce() const {
  // An empty std::function is skipped, so a directory built without a callback announces nothing.
  if (announce_) announce_();
}

}  // namespace quib::server
