/*
 * Checks that Repository::downloadPackages fetches only packages whose source reports itself
 * remote, in plan order, while reporting one progress stage per planned package whatever its
 * source. RecordingSource keeps the name of every package it is asked to download.
 * RecordingProgress keeps every progress call as a pair of stage number and name, so the start and
 * each step can be checked in one ordered list. The packages sit in a vector declared before the
 * repository, so they are destroyed after it.
 */
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/packages/Source.h"
#include "common/runtime/PackagesProgress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using ::testing::ElementsAre;

namespace {

// A source whose remoteness is fixed at construction and whose downloads only record package
// names.
class RecordingSource : public Source {
public:
    RecordingSource(Repository* repository, bool remote) : Source(repository), remote(remote) {}
    bool isRemote() const override { return remote; }
    void downloadPackage(Package* package) override { fetched.push_back(package->getName().str()); }

    bool remote;
    std::vector<std::string> fetched;

protected:
    // Reads add nothing, so the only packages listed are those the test adds itself.
    void doGetBrief() override {}
    void doGetFull() override {}
};

class RecordingProgress : public PackagesProgress {
public:
    // Recorded as stage 0 so the expectation can check that the start comes before every package
    // step.
    void set_started() override { stages.emplace_back(0, "started"); }
    void set_progress(int stage, const std::string& name) override { stages.emplace_back(stage, name); }
    std::vector<std::pair<int, std::string>> stages;
};

// Every package of the plan is at hand afterwards, so its product's progress moves past download.
TEST(RepositorySandboxTest, DownloadsOnlyPackagesOfRemoteSources) {
    // Packages outlive the repository and its sources.
    std::vector<std::unique_ptr<Package>> owned;
    Repository repository;
    RecordingSource remote(&repository, true);
    RecordingSource local(&repository, false);
    std::vector<const Package*> plan;
    // Two remote packages around a local one and one with no source: "a" and "d" are fetched, "b"
    // and "c" only get progress steps.
    for (auto [name, source] :
         {std::pair<const char*, Source*>{"a", &remote}, {"b", &local}, {"c", nullptr}, {"d", &remote}}) {
        owned.push_back(std::make_unique<Package>(name, "1.0"));
        repository.addPackage(owned.back().get(), source);
        plan.push_back(owned.back().get());
    }
    RecordingProgress progress;
    repository.downloadPackages(plan, &progress);
    EXPECT_THAT(remote.fetched, ElementsAre("a", "d"));
    EXPECT_TRUE(local.fetched.empty());
    // Every planned package gets stage 1 in plan order, including the local "b" and the sourceless
    // "c".
    EXPECT_THAT(progress.stages,
                ElementsAre(std::make_pair(0, std::string("started")), std::make_pair(1, std::string("a")),
                            std::make_pair(1, std::string("b")), std::make_pair(1, std::string("c")),
                            std::make_pair(1, std::string("d"))));
}

} // namespace
