/*
 * Builds test server instances and writes a list of them into the shared app-group suite, under
 * the same storage key and JSON encoding the application uses, so widget providers read them as
 * they would in use. makeInstance fixes the credentials and API path around a caller-chosen id,
 * name, order, icon and host.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/plist/value.hpp"
#include "platform/suite/suite.hpp"
#include "server/app_group.hpp"
#include "server/instance.hpp"
#include "server/instance_storage.hpp"

namespace quib::testing {

inline server::QUIB_Instance makeInstance(const std::string& id, std::string name,
                                          std::int64_t positionOrder = 0,
                                          std::optional<std::string> icon = std::nullopt,
                                          std::string host = "10.0.0.1") {
  server::QUIB_Instance instance;
  // The id must be a parseable UUID string, since the parse result is dereferenced at once.
  instance.id = *platform::Uuid::parse(id);
  instance.name = std::move(name);
  instance.icon = std::move(icon);
  instance.positionOrder = positionOrder;
  instance.host = std::move(host);
  instance.apiPath = "/control";
  instance.username = "u";
  instance.password = "p";
  return instance;
}

// Writes the list the way the containing application does, under the current
// QUIB_HOME.
inline void storeInstances(const std::vector<server::QUIB_Instance>& instances) {
  // The list goes in as plist bytes holding the encoded JSON text, not as a plist array.
  const std::string json = server::encodeInstanceList(instances);
  platform::Suite::open(server::kAppGroupSuiteName)
      ->set(server::InstanceStorage::kStorageKey,
            platform::plist::Value(platform::plist::Bytes(json.begin(), json.end())));
}

}  // namespace quib::testing
