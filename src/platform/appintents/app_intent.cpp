/*
 * Produces the texts the runtime shows for parameter and result kinds, builds the input errors
 * thrown for a missing or mistyped value, and registers parameters with their action. Each
 * parameter's constructor appends it to its owner's list, so the list follows member declaration
 * order, and parameter() searches that list by name.
 */
#include "platform/appintents/app_intent.hpp"

#include "platform/l10n/l10n.hpp"

namespace quib::platform::appintents {

std::string_view parameterKindName(ParameterKind kind) {
  // Printed as "entities" before the kinds were described; scripts match it.
  if (kind == ParameterKind::entityList) return "entities";
  // Every kind but entityList falls back on its described enumerator name, or "unknown" when it
  // has none.
  return text::enumText(kind, "unknown");
}

std::string ParameterSpec::valueTypeName() const {
  if (entityType) return entityType->typeName;
  if (enumType) return enumType->typeName;
  return std::string(parameterKindName(kind));
}

std::string_view resultKindName(IntentResult::Kind kind) {
  return text::enumText(kind, "unknown");
}

std::string undescribedErrorText(std::string_view typeName, int code) {
  return l10n::localizedFormat("The operation couldn't be completed. (%@ error %lld.)",
                               {typeName, code});
}

AnyIntentParameter::AnyIntentParameter(AppIntent& owner, ParameterSpec spec)
    : spec_(std::move(spec)) {
  // The action keeps this raw pointer, which is why an action cannot be copied: a copy would still
  // point at the original's parameters.
  owner.parameters_.push_back(this);
}

namespace detail {

void throwWrongKind(const ParameterSpec& spec) {
  // Entity, list and enumeration kinds name their type directly; the other kinds get an article,
  // e.g. parameter "on" takes a flag.
  throw IntentInputError("parameter \"" + spec.name + "\" takes " +
                         (spec.kind == ParameterKind::entity ||
                                  spec.kind == ParameterKind::entityList ||
                                  spec.kind == ParameterKind::enumeration
                              ? spec.valueTypeName()
                              : "a " + spec.valueTypeName()));
}

void throwMissing(const ParameterSpec& spec) {
  throw IntentInputError("parameter \"" + spec.name + "\" needs a value (" + spec.valueTypeName() +
                         ")");
}

}  // namespace detail

std::string ParameterSummary::pattern() const {
  std::string out;
  for (const auto& part : parts) {
    if (part.kind == Part::Kind::slot) {
      // Slots keep the parameter's name unlocalized; only text parts go through localization.
      out += "${" + part.value + "}";
    } else {
      out += l10n::localized(part.value);
    }
  }
  return out;
}

AnyIntentParameter* AppIntent::parameter(std::string_view name) const {
  // The first parameter with a matching name wins; an unknown name gives null.
  for (auto* p : parameters_)
    if (p->spec().name == name) return p;
  return nullptr;
}

}  // namespace quib::platform::appintents
