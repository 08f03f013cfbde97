#include "engine/EngineStartup.h"
#include "engine/host/AppSettings.h"
#include "platform/folders.h"

#include <gtest/gtest.h>

namespace {

class EngineEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        norv::engineStartup();
        // The program takes its id at start-up; the caches' file names carry it, so test processes
        // that stitch at the same time in one temporary folder would otherwise share cache files.
        norv::appSettings.processId = platform::currentProcessId();
    }
    void TearDown() override { norv::engineShutdown(); }
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new EngineEnvironment);
    return RUN_ALL_TESTS();
}
