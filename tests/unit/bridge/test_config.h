// Settings read through the directive table, and one request's attempt
// over them, for driving the bridge core without a web server.
#ifndef TW_TEST_TEST_CONFIG_H
#define TW_TEST_TEST_CONFIG_H

#include <deque>
#include <string>

#include "fake_request.h"
#include "load_utils.h"

struct TestConfig {
  explicit TestConfig(const BridgePolicy& p = FakeRequest::testPolicy()) : policy(p) {
    initConfigInfo(&settings, policy);
    initAttempt(&attempt, &settings);
  }
  TestConfig(const TestConfig&) = delete;
  TestConfig& operator=(const TestConfig&) = delete;

  // Gives a setting as a directive would; false when its rule refuses it.
  bool set(const char* name, const std::string& text) {
    texts.push_back(text);
    return findBridgeDirective(name)->parse(&settings, texts.back().c_str(), policy);
  }

  // The settings finished and a fresh attempt on `state` (null: the
  // process's), through the prologue with the client's `path`.
  int start(BridgeRequest* r, const char* path = "/x", BridgeState* state = nullptr) {
    finishConfigInfo(&settings, policy);
    initAttempt(&attempt, &settings);
    attempt.state = state;
    return bridgePrologue(r, &attempt, path, target);
  }

  const BridgePolicy& policy;
  ConfigInfo settings;
  BridgeAttempt attempt;
  char target[TW_TARGET_SIZE] = {};
  std::deque<std::string> texts;
};

#endif  // TW_TEST_TEST_CONFIG_H
