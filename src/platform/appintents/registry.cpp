/*
 * Keeps the table of action types: add refuses a taken name, a missing factory, or a summary slot
 * that names no parameter, and only then appends; find scans that list from the front.
 */
#include "platform/appintents/registry.hpp"

namespace quib::platform::appintents {

void IntentRegistry::add(IntentTypeInfo info) {
  if (find(info.name)) {
    throw IntentRegistryError("the action \"" + info.name + "\" is registered already");
  }
  if (!info.make) throw IntentRegistryError("the action \"" + info.name + "\" cannot be made");
  if (info.summary) {
    // A throwaway instance is made only so each summary slot can be checked against its real
    // parameters.
    const auto sample = info.make();
    for (const auto& part : info.summary->parts) {
      if (part.kind == ParameterSummary::Part::Kind::slot && !sample->parameter(part.value)) {
        throw IntentRegistryError("the summary of \"" + info.name + "\" names \"" + part.value +
                                  "\", which is not one of its parameters");
      }
    }
  }
  intents_.push_back(std::move(info));
}

const IntentTypeInfo* IntentRegistry::find(std::string_view name) const {
  for (const auto& info : intents_)
    if (info.name == name) return &info;
  return nullptr;
}

}  // namespace quib::platform::appintents
