#include "installer/driver/auto_configurator.h"

#include "common/runtime/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Appends "<name> cleanup" and "<name> finalize" to a shared trace; may fail in either.
class TracedConfigurator : public driver::auto_configurator::DummyConfigurator {
public:
    TracedConfigurator(std::vector<std::string>& trace, const std::string& name) : trace(trace), name(name) {}

    bool failing = false;

protected:
    void doCleanup() override { record("cleanup"); }
    void doFinalize() override {
        kept = commitChanges;
        record("finalize");
    }

public:
    // Whether the last finalisation kept the changes.
    bool kept = false;

private:
    void record(const std::string& step) {
        trace.push_back(name + " " + step);
        if (failing)
            throw error(error::system, 1, 1, 2) << name << " " << step << " failed";
    }

    std::vector<std::string>& trace;
    std::string name;
};

TracedConfigurator* configured(std::vector<std::string>& trace, const std::string& name) {
    auto* configurator = new TracedConfigurator(trace, name);
    configurator->configureSystem();
    return configurator;
}

TEST(auto_configuratorTest, EmptyHolderHoldsTheDoNothingConfigurator) {
    driver::auto_configurator holder(nullptr, true);
    ASSERT_TRUE(dynamic_cast<driver::auto_configurator::DummyConfigurator*>(holder.get()));
    holder->configureSystem();
    EXPECT_EQ(holder->checkConfiguration(), "");
    EXPECT_EQ(holder->getAvailablePackage("moxeltest-core"), nullptr);
}

TEST(auto_configuratorTest, EveryConfiguratorLetGoIsCleanedUpAndFinalisedOnce) {
    std::vector<std::string> trace;
    {
        driver::auto_configurator holder(configured(trace, "first"), true);
        holder.reset(holder.get());
        EXPECT_THAT(trace, IsEmpty());
        holder.reset(configured(trace, "second"));
        EXPECT_THAT(trace, ElementsAre("first cleanup", "first finalize"));
        holder.reset(nullptr);
        const SystemSpecificConfigurator& held = *holder.get();
        EXPECT_EQ(typeid(held), typeid(driver::auto_configurator::DummyConfigurator));
    }
    EXPECT_THAT(trace, ElementsAre("first cleanup", "first finalize", "second cleanup", "second finalize"));
}

TEST(auto_configuratorTest, WithoutCleanupOnlyFinalises) {
    std::vector<std::string> trace;
    { driver::auto_configurator holder(configured(trace, "only"), false); }
    EXPECT_THAT(trace, ElementsAre("only finalize"));
}

TEST(auto_configuratorTest, FailuresReachTheCallerOfResetButNotTheHoldersEnd) {
    std::vector<std::string> trace;
    TracedConfigurator* failing = configured(trace, "failing");
    failing->failing = true;
    {
        driver::auto_configurator holder(failing, true);
        EXPECT_THROW(holder.reset(nullptr), error);
        // The failing one stays held and is let go again at the end, quietly.
        EXPECT_EQ(holder.get(), failing);
    }
    EXPECT_THAT(trace, ElementsAre("failing cleanup", "failing cleanup", "failing finalize"));
}

// Taken back now, as an interrupted run that changed nothing is: cleaned up and rolled back once, whatever
// commit was asked for before, and left alone by the holder's end and by a reset; a failure reaches the
// caller, and the holder's end tries once more, quietly.
TEST(auto_configuratorTest, TakenBackConfiguratorIsRolledBackOnceAndLeftAlone) {
    std::vector<std::string> trace;
    TracedConfigurator* taken = configured(trace, "taken");
    {
        driver::auto_configurator holder(taken, true);
        taken->setCommitChanges();
        holder.takeBack();
        EXPECT_THAT(trace, ElementsAre("taken cleanup", "taken finalize"));
        EXPECT_FALSE(taken->kept);
        holder.takeBack();
        holder.reset(configured(trace, "next"));
    }
    EXPECT_THAT(trace, ElementsAre("taken cleanup", "taken finalize", "next cleanup", "next finalize"));

    trace.clear();
    { driver::auto_configurator(configured(trace, "uncleaned"), false).takeBack(); }
    EXPECT_THAT(trace, ElementsAre("uncleaned finalize"));

    trace.clear();
    TracedConfigurator* failing = configured(trace, "failing");
    failing->failing = true;
    {
        driver::auto_configurator holder(failing, true);
        EXPECT_THROW(holder.takeBack(), error);
    }
    EXPECT_THAT(trace, ElementsAre("failing cleanup", "failing cleanup", "failing finalize"));
}

} // namespace
