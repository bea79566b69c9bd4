#pragma once
// The fixture of tests that use the service registry.

#include "TestSupport.h"

namespace brevant::test {

// Clears the registry as well as the lower layers' process-wide state before
// and after each test.
class RegistryTest : public ProcessTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace brevant::test
