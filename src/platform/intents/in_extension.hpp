#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/intents/in_intent.hpp"
#include "platform/intents/in_object.hpp"
#include "platform/intents/in_object_collection.hpp"

// The intents extension: the object a host asks for dynamic options of a
// configuration intent's parameters.
//
//   class IntentHandler : public intents::INExtension {
//    public:
//     INExtension* handler(const INIntent& intent) override;  // logs, returns this
//     void provideOptionsCollection(const INIntent& intent, std::string_view parameter,
//                                   OptionsCompletion completion) override {
//       // route "instance" of the widget intents to the typed operations
//     }
//   };
//
// The completion may be called from any thread, once.
namespace quib::platform::intents {

using OptionsCompletion = std::function<void(std::optional<INObjectCollection<INObject>> options,
                                             std::exception_ptr error)>;

class INExtension {
 public:
  virtual ~INExtension() = default;

  // The object that handles `intent`: this extension unless a subclass says otherwise.
  virtual INExtension* handler(const INIntent& intent);

  // Options for parameter `parameterName` of `intent`. The default offers none:
  // the completion gets nothing and no error.
  virtual void provideOptionsCollection(const INIntent& intent, std::string_view parameterName,
                                        OptionsCompletion completion);
};

}  // namespace quib::platform::intents
