/*
 * Clears the registry inside the base fixture's setup and teardown, so each test starts empty.
 */
#include "AppTestSupport.h"

#include "app/uServiceRegistry.h"

namespace brevant::test {

void RegistryTest::SetUp() {
    ProcessTest::SetUp();
    ClearRegistry();
}

void RegistryTest::TearDown() {
    ClearRegistry();
    ProcessTest::TearDown();
}

}  // namespace brevant::test
