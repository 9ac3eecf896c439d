/*
 * Builds the single registry of actions, runs a widget button's invocation through it, and turns a
 * failure into a type, a case and a description. runInvocation copies each named parameter into an
 * IntentRequest and hands it to the platform runner with the shared registry. describeError
 * rethrows the stored exception so that catch clauses can match it against the known error types.
 */
#include "actions/registry.hpp"

#include "actions/app_intent_error.hpp"
#include "actions/blocked_services.hpp"
#include "actions/entities.hpp"
#include "actions/launch.hpp"
#include "actions/protection.hpp"
#include "platform/appintents/runner.hpp"
#include "platform/http/transfer_error.hpp"
#include "platform/runtime/runtime.hpp"
#include "server/api_error.hpp"

namespace quib::actions {

namespace appintents = platform::appintents;

const appintents::IntentRegistry& intentRegistry() {
  // The registry is filled by a lambda that runs once, on first use. Initialization of a static
  // local is thread-safe in C++11, so concurrent first calls still build it only once.
  static const appintents::IntentRegistry registry = [] {
    appintents::IntentRegistry r;
    r.add<ToggleProtectionAppIntent>();
    r.add<ToggleProtectionAppIntent_iOS18>();
    r.add<EnableProtectionAppIntent>();
    r.add<DisableProtectionAppIntent>();
    r.add<AddFiveMinutesProtectionAppIntent>();
    r.add<BlockedServicesAppIntent>();
    r.add<LaunchAppIntent>();
    return r;
  }();
  return registry;
}

appintents::IntentResult runInvocation(const platform::view::ActionInvocation& invocation) {
  appintents::IntentRequest request{invocation.actionName, {}};
  for (const auto& [name, value] : invocation.parameters) {
    // Each name is copied into a std::string and each value is wrapped as a ParameterInput,
    // keeping the invocation's order.
    request.parameters.emplace_back(std::string(name), appintents::ParameterInput(value));
  }
  return appintents::runIntent(intentRegistry(), request);
}

ErrorDescription describeError(const std::exception_ptr& error) {
  try {
    // Clause order matters. GenericError derives from Error, so it must be caught before the Error
    // clause, or it would be described generically.
    std::rethrow_exception(error);
  } catch (const server::ApiError& e) {
    return {"ApiError", server::kindName(e.kind()), e.localizedDescription()};
  } catch (const AppIntentError& e) {
    return {"AppIntentError", caseName(e.errorCase()), e.localizedDescription()};
  } catch (const InstanceError& e) {
    return {"InstanceError", caseName(e.errorCase()), e.localizedDescription()};
  } catch (const GenericError& e) {
    return {"GenericError", caseName(e.errorCase()), e.localizedDescription()};
  } catch (const platform::http::TransferError& e) {
    // The case is the transfer error's numeric code, written as text.
    return {"TransferError", std::to_string(e.code()), e.localizedDescription()};
  } catch (const appintents::IntentInputError& e) {
    return {"IntentInputError", "", e.localizedDescription()};
  } catch (const platform::runtime::CancellationError& e) {
    return {"CancellationError", "", e.localizedDescription()};
  } catch (const Error& e) {
    return {"Error", "", e.localizedDescription()};
  } catch (const std::exception& e) {
    return {"Error", "", e.what()};
  } catch (...) {
    // Anything not derived from std::exception gets a fixed text and an empty case.
    return {"Error", "", "Unknown error."};
  }
}

}  // namespace quib::actions
