// The main of every test binary: no test runs before the binary is inside the sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"

int main(int argc, char** argv) {
  sandbox::Enter();
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
