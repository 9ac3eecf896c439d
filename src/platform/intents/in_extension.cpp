/*
 * Default intents extension: every intent is handled by this object itself.
 */
#include "platform/intents/in_extension.hpp"

namespace quib::platform::intents {

INExtension* INExtension::handler(const INIntent&) {
  return this;
}

void INExtension::provideOptionsCollection(const INIntent&, std::string_view,
                                           OptionsCompletion completion) {
  // Completes at once, on the caller's thread.
  completion(std::nullopt, nullptr);
}

}  // namespace quib::platform::intents
