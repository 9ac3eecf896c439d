#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appintents/entity.hpp"
#include "platform/error.hpp"
#include "server/instance.hpp"

// The entities action parameters name: configured servers (two generations of
// them) and the services of a server's blocked-services catalogue. Every
// query reads afresh on each call and keeps nothing.
namespace quib::actions {

namespace appintents = platform::appintents;

// The id of the entity that stands for every configured instance; offered
// only when two or more are configured.
inline constexpr std::string_view kAllInstancesId = "all";

// No text of its own: people see the platform's generic one.
class InstanceError : public Error {
 public:
  enum class Case { noInstancesFound, callFailed };

  explicit InstanceError(Case c);
  Case errorCase() const { return case_; }
  std::string localizedDescription() const override;

 private:
  Case case_;
};

const char* caseName(InstanceError::Case c);

// ---- instances, with the whole record (the blocked-services action) ----

struct InstanceAppIntentParameter;

// Lists the mirrored instance list ("instances") in stored order.
struct InstanceAppIntentQuery {
  appintents::Awaitable<std::vector<InstanceAppIntentParameter>> entities(
      std::vector<std::string> identifiers);
  appintents::Awaitable<std::vector<InstanceAppIntentParameter>> suggestedEntities();
  // As the parameter's option provider: the suggested list, and no default.
  appintents::Awaitable<std::vector<InstanceAppIntentParameter>> results();
};

struct InstanceAppIntentParameter {
  static constexpr std::string_view kTypeName = "InstanceAppIntentParameter";
  using DefaultQuery = InstanceAppIntentQuery;
  static appintents::TypeDisplayRepresentation typeDisplayRepresentation() { return {"instance"}; }

  std::string id;                                 // upper-case UUID text, or "all"
  std::string name;                               // the instance's name, or "All instances"
  std::optional<server::QUIB_Instance> instance;  // absent for "all"

  appintents::DisplayRepresentation displayRepresentation() const;
  bool operator==(const InstanceAppIntentParameter&) const = default;
};

// The suggested list for these stored instances.
std::vector<InstanceAppIntentParameter> instanceAppIntentEntities(
    const std::vector<server::QUIB_Instance>& stored);

// ---- instances, texts only (toggle control and add-five-minutes) ----

struct InstanceIntentParameter;

// Lists the instance store's sorted list.
struct InstanceIntentParameterQuery {
  appintents::Awaitable<std::vector<InstanceIntentParameter>> entities(
      std::vector<std::string> identifiers);
  appintents::Awaitable<std::vector<InstanceIntentParameter>> suggestedEntities();
  appintents::Awaitable<std::vector<InstanceIntentParameter>> results();
};

struct InstanceIntentParameter {
  static constexpr std::string_view kTypeName = "InstanceIntentParameter";
  using DefaultQuery = InstanceIntentParameterQuery;
  static appintents::TypeDisplayRepresentation typeDisplayRepresentation() { return {"instance"}; }

  std::string id;        // upper-case UUID text, or "all"
  std::string title;     // the instance's name, or "All"
  std::string subtitle;  // the stored host (no port), or "All instances"

  appintents::DisplayRepresentation displayRepresentation() const {
    return {title, subtitle, std::nullopt};
  }
  bool operator==(const InstanceIntentParameter&) const = default;
};

std::vector<InstanceIntentParameter> instanceIntentEntities(
    const std::vector<server::QUIB_Instance>& list);

// ---- services of the blocked-services catalogue ----

struct BlockedServiceAppIntentParameter;

// The catalogue of the first stored instance, whichever instance the action
// later acts on; no call at all while nothing is stored.
struct BlockedServiceAppIntentQuery {
  appintents::Awaitable<std::vector<BlockedServiceAppIntentParameter>> entities(
      std::vector<std::string> identifiers);
  appintents::Awaitable<std::vector<BlockedServiceAppIntentParameter>> suggestedEntities();
  appintents::Awaitable<std::vector<BlockedServiceAppIntentParameter>> results();
};

struct BlockedServiceAppIntentParameter {
  static constexpr std::string_view kTypeName = "BlockedServiceAppIntentParameter";
  using DefaultQuery = BlockedServiceAppIntentQuery;
  static appintents::TypeDisplayRepresentation typeDisplayRepresentation() { return {"Service"}; }

  std::string id;
  std::string name;

  appintents::DisplayRepresentation displayRepresentation() const {
    return {name, std::nullopt, std::nullopt};
  }
  bool operator==(const BlockedServiceAppIntentParameter&) const = default;
};

// The entities of `all` whose id is exactly one of `identifiers`, in the
// order of `all`.
template <class E>
std::vector<E> entitiesMatching(std::vector<E> all, const std::vector<std::string>& identifiers) {
  std::vector<E> out;
  for (auto& entity : all) {
    for (const auto& id : identifiers) {
      if (entity.id == id) {
        out.push_back(std::move(entity));
        break;
      }
    }
  }
  return out;
}

}  // namespace quib::actions
