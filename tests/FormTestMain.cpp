// The window tests' entry: one application object for the whole run, made
// only when tests run (listing them needs no window system).
#include "Zandrel_Unit.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { application_ = std::make_unique<TApplication>(ExecutableName()); }
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<TApplication> application_;
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);  // gtest owns it
    return RUN_ALL_TESTS();
}
