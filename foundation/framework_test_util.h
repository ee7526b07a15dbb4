// A test fixture base for suites that need the whole framework running
// (sockets, threads, messaging): it starts the framework once per suite
// over a fresh registry and stops it after the suite's last test.
#ifndef VT_FOUNDATION_FRAMEWORK_TEST_UTIL_H_
#define VT_FOUNDATION_FRAMEWORK_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>

#include "foundation/framework.h"
#include "platform/test_folders.h"

class FrameworkSuiteForTesting : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    m_registry = std::make_unique<platform::ScopedRegistryForTesting>();
    InitFramework();
  }
  static void TearDownTestSuite() {
    TermFramework();
    m_registry.reset();
  }

 private:
  static inline std::unique_ptr<platform::ScopedRegistryForTesting> m_registry;
};

#endif  // VT_FOUNDATION_FRAMEWORK_TEST_UTIL_H_
