#include "server/app_group.hpp"

namespace quib::server {

std::shared_ptr<platform::Suite> appGroupSuiteOrStandard() {
  try {
    return platform::Suite::open(kAppGroupSuiteName);
  } catch (const platform::SuiteError&) {
    return platform::Suite::standard();
  }
}

}  // namespace quib::server
