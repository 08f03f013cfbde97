#include "engine/EngineStartup.h"

#include <gtest/gtest.h>

namespace {

class EngineEnvironment : public testing::Environment
{
public:
    void SetUp() override { norv::engineStartup(); }
    void TearDown() override { norv::engineShutdown(); }
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new EngineEnvironment);
    return RUN_ALL_TESTS();
}
