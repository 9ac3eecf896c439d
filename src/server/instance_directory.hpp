#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/instance.hpp"
#include "server/instance_list_edit.hpp"

// The configured servers as both faces manage them: validated before they are
// stored, named by their canonical id in either letter case, listed with their
// secrets masked, and every change announced (so a running host shows it).
//
//   server::InstanceDirectory directory([] { WidgetCenter::shared().reloadAllTimelines(); });
//   const auto stored = directory.add(instance);     // InvalidInstanceError when refused
//   directory.remove("0c5e0b4e-...");                // UnknownInstanceError when not there
//   for (const auto& listed : directory.list()) ...  // password and header values masked
namespace quib::server {

// No server has the id asked for.
class UnknownInstanceError : public InstanceListEditError {
 public:
  using InstanceListEditError::InstanceListEditError;
};

// What a list shows of a server: never the password, header values masked
// unless secrets were asked for.
struct ListedInstance {
  QUIB_Instance instance;  // password cleared; header values masked
  bool passwordSet = false;

  // The record as JSON (the instance's own keys, "password" replaced by
  // "passwordSet").
  boost::json::object toJson() const;
};

class InstanceDirectory {
 public:
  static constexpr const char* kMaskedValue = "********";
  enum class Secrets { masked, shown };

  // `announce` runs after every change that landed; nothing: changes go unannounced.
  explicit InstanceDirectory(std::function<void()> announce = {});

  // Canonical id text for `text` in any letter case; InvalidInstanceError when it
  // is not a UUID.
  static platform::Uuid parseId(std::string_view text);

  // Everything validateNewInstance checks, and every header field by the rules
  // the HTTP session sends by (a name that is a token, a value on one line).
  static void validate(const QUIB_Instance& instance);

  // In list order. InstanceListEditError when the stored list cannot be read
  // (instead of an empty list, which would look like no servers at all).
  std::vector<QUIB_Instance> instances() const;
  std::vector<ListedInstance> list(Secrets secrets = Secrets::masked) const;
  // The server with that id (any letter case); nothing when there is none.
  // InvalidInstanceError when `id` is not a UUID.
  std::optional<QUIB_Instance> find(std::string_view id) const;

  // Stores a new server at the end of the list (a nil id gets a random one) and
  // returns it as stored. InvalidInstanceError before anything is written when
  // it is refused.
  QUIB_Instance add(QUIB_Instance instance) const;
  // Changes the stored server with `id` in one transaction; the id and the place
  // in the list stay. InvalidInstanceError when the result is refused (nothing
  // is written then), UnknownInstanceError when there is no such server.
  QUIB_Instance edit(std::string_view id, const std::function<void(QUIB_Instance&)>& change) const;
  // UnknownInstanceError when there is no such server.
  void remove(std::string_view id) const;

 private:
  void announce() const;

  std::function<void()> announce_;
};

}  // namespace quib::server
