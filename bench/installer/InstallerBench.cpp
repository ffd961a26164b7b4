// The RPM back end's plan and its installation groups for 200 to 16,000 packages of a synthetic
// product: each package needs one of the ten packages before it and an installed library, and every
// 25th package forms a cycle with the next one. The plan lists the packages that need others first,
// as the resolver does.
//   bench/installer/run
// No other tool forms installation groups, so the figures are times and how they grow from each size
// to the next (1.0 is linear).

#include "common/packages/Package.h"
#include "common/packages/PkgManager.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Opsys.h"
#include "installer/engine/Installer.h"
#include "installer/engine/StageActions.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class SilentStages : public StageActions {
public:
    bool performActions(const std::string&) override { return true; }
    bool performPkgsFailureActions() override { return true; }
    void reportProgressStep(const std::string&, const std::string&) override {}
    bool hasActions(const std::string&) override { return false; }
    bool removesExtensions(const cpkgs_t&) override { return false; }
    void removeExtensions(const cpkgs_t&) override {}
    void installExtensions(const cpkgs_t&) override {}
};

// Forms the groups and counts them; nothing is installed.
class GroupingInstaller : public Installer {
public:
    GroupingInstaller(Repository* repository, StageActions& stages, const cpkgs_t& plan)
        : Installer(repository, nullptr, nullptr, stages) {
        packages = plan;
    }
    const cpkgs_t& resolveDependencies() override { return packages; }
    size_t groups = 0;

protected:
    void executeGroup(const cpkgs_t&) override { ++groups; }
};

struct Product {
    explicit Product(int size) {
        const int libraries = size / 10 + 1;
        for (int i = 0; i < libraries; ++i)
            add("sys-lib" + std::to_string(i), 's');
        for (int i = 0; i < size; ++i) {
            Package* package = add("pkg" + std::to_string(i), 'b');
            package->addRequire("sys-lib" + std::to_string(i % libraries));
            if (i > 0)
                package->addRequire("pkg" + std::to_string(i - 1 - (i * 7) % std::min(i, 10)));
            if (i % 25 == 0 && i + 1 < size)
                package->addRequire("pkg" + std::to_string(i + 1));
            plan.push_back(package);
        }
        std::reverse(plan.begin(), plan.end());
        repository.resolveRequires();
    }

    Package* add(const std::string& name, Package::type_t type) {
        owned.push_back(std::make_unique<Package>(name, "1.0-1"));
        Package* package = owned.back().get();
        package->setType(type);
        package->setArch("noarch");
        package->addProvide(package->getSelfProvide());
        repository.addPackage(package, nullptr);
        return package;
    }

    std::vector<std::unique_ptr<Package>> owned;
    Repository repository;
    cpkgs_t plan;
};

// The log; the engine's settings are those of a run without arguments.
void prepareProcess() {
    static bool prepared = false;
    if (prepared)
        return;
    const char* dir = std::getenv("MOXEL_BENCH_LOG_DIR");
    Log::setStderrThreshold(-1);
    Log::open_file(std::string(dir ? dir : "/tmp") + "/installer-bench.log", true);
    prepared = true;
}

void BM_Plan(benchmark::State& state) {
    prepareProcess();
    for (auto _ : state) {
        state.PauseTiming();
        auto product = std::make_unique<Product>(static_cast<int>(state.range(0)));
        cpkgs_t necessary = product->plan;
        state.ResumeTiming();
        PkgManager resolver(&product->repository, &necessary, false);
        resolver.setOsArch(Opsys().getArch());
        resolver.blackListUnresolved();
        resolver.findNecessaryPackages(false);
        benchmark::DoNotOptimize(necessary.size());
        state.PauseTiming();
        product.reset();
        state.ResumeTiming();
    }
}

void BM_Groups(benchmark::State& state) {
    prepareProcess();
    SilentStages stages;
    size_t groups = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto product = std::make_unique<Product>(static_cast<int>(state.range(0)));
        GroupingInstaller installer(&product->repository, stages, product->plan);
        state.ResumeTiming();
        installer.installPackages(product->plan);
        groups = installer.groups;
        state.PauseTiming();
        product.reset();
        state.ResumeTiming();
    }
    state.counters["groups"] = static_cast<double>(groups);
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    for (int size : {200, 500, 1000, 2000, 4000, 8000, 16000})
        benchmark->Arg(size);
}

BENCHMARK(BM_Plan)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Groups)->Apply(sizes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
