// The application every GUI test executable runs in, made before the first test and
// destroyed after the last. GUI test targets compile this file in.
#include <gtest/gtest.h>

#include "platform/forms/application.h"

namespace {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "gui_tests";
        static char* argv[] = {name, nullptr};
        app_ = new TApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

private:
    TApplication* app_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace
