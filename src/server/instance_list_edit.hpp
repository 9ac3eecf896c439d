#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/error.hpp"
#include "platform/plist/value.hpp"
#include "platform/uuid.hpp"
#include "server/instance.hpp"

// Changes to the stored instance list ("instanceStorage"), as `quib instances`
// and the host's web face make them. Each change is one transaction, so two
// writers at the same time both land, and a list that cannot be read is never
// overwritten.
namespace quib::server {

// The stored list could not be read, or no instance has the id asked for.
class InstanceListEditError : public Error {
 public:
  using Error::Error;
};

// A new server that could never be reached as given; the text says what to
// change.
class InvalidInstanceError : public InstanceListEditError {
 public:
  using InstanceListEditError::InstanceListEditError;
};

// Refuses a server whose name is blank, whose host is empty, whose port is out
// of range or whose request URLs the API client would refuse (by the client's
// own rule, isValidRequestUrl), so that it is never stored only to fail
// every request with InvalidUrl.
void validateNewInstance(const QUIB_Instance& instance);

// The list exactly as stored, in stored order; empty when nothing is stored.
// InstanceListEditError when the entry is not data or not a readable list.
std::vector<QUIB_Instance> decodeStoredInstanceList(
    const std::optional<platform::plist::Value>& stored);

// Runs `change` on the stored list inside one transaction and stores the result,
// then reads it back through the store so that the mirrored list follows.
void updateStoredInstanceList(const std::function<void(std::vector<QUIB_Instance>&)>& change);

// Appends `instance` after the last position and returns it as stored.
// InvalidInstanceError (before anything is read or written) when
// validateNewInstance refuses it.
QUIB_Instance appendStoredInstance(QUIB_Instance instance);

// Removes the instance with `id`; InstanceListEditError when there is none.
void removeStoredInstance(const platform::Uuid& id);

}  // namespace quib::server
