// Part of every launcher unit-test binary: before each test the launcher's
// host lookups are pointed at FakeNames (emptied), so no test depends on
// which names this machine's name service knows.
#include <gtest/gtest.h>

#include "URL.h"
#include "http_fixture.h"

namespace {

class OwnNames : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    FakeNames::clear();
    neb_set_resolver(&FakeNames::resolve);
  }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new OwnNames);
  return true;
}();

}  // namespace
