// The main() of every test program: GoogleTest's, then the runtime's
// background work ended before the program's statics are destroyed (a test may
// leave a background task running, such as a settings push, that still uses
// one of them).
#include <gmock/gmock.h>

#include "platform/runtime/runtime.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  quib::platform::runtime::stopBackground();
  return result;
}
