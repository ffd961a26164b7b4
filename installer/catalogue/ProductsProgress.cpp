/*
 * Keeps the install stage of each package, keyed by package name and tied to its release, and
 * condenses these stages into a state and percent per release. Every instance registers itself in
 * a global set. One global mutex guards that set and also each instance's packages and `started`
 * flag, so all methods may be called from different threads. The usual order is
 * add_product_package for each package, then set_started, then set_progress as packages advance.
 * get_progress may be called at any time to fill or refresh a caller's list.
 */
#include "installer/catalogue/ProductsProgress.h"

#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/Release.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace {

const char* const productsProgressUnit = "installer/ProductsProgress";
const int line_unregistered = 23;
const int line_several = 31;

std::mutex progress_mutex;
std::set<ProductsProgress*> instances;

// Per-release accumulator: `total` grows by 3 for each package, `done` is the sum of the stages of
// packages that did not fail, and `failed` is set by any failed package.
struct sums_t {
    int64_t total = 0;
    int64_t done = 0;
    bool failed = false;
};

} // namespace

// The instance is added under the mutex before any other thread can find it through instance().
ProductsProgress::ProductsProgress() {
    {
        std::lock_guard<std::mutex> hold(progress_mutex);
        instances.insert(this);
    }
    Log::stream(3, true) << "ProductsProgress::ProductsProgress(): _instance="
                         << static_cast<const void*>(this);
}

ProductsProgress::~ProductsProgress() {
    size_t erased;
    {
        std::lock_guard<std::mutex> hold(progress_mutex);
        erased = instances.erase(this);
    }
    // Raising from a destructor would end the process; the fault is only reported.
    if (erased == 0)
        Log::stream(1, true) << internal_error(productsProgressUnit, line_unregistered).getText();
    Log::stream(3, true) << "ProductsProgress::~ProductsProgress(): this=" << static_cast<const void*>(this);
}

ProductsProgress* ProductsProgress::instance() {
    std::lock_guard<std::mutex> hold(progress_mutex);
    // More than one live instance is an internal error rather than an arbitrary pick. With no
    // instance, the result is nullptr, which callers must check.
    if (instances.size() > 1)
        throw internal_error(productsProgressUnit, line_several);
    return instances.empty() ? nullptr : *instances.begin();
}

void ProductsProgress::add_product_package(const boost::shared_ptr<Release>& release,
                                           const std::string& package_name) {
    if (!release)
        throw internal_error(productsProgressUnit, __LINE__);
    Log::stream(3, true) << "ProductsProgress::add_product_package: '" << utf8::one_line_text(release->_name)
                         << "': " << utf8::one_line_text(package_name);
    std::lock_guard<std::mutex> hold(progress_mutex);
    // Adding a package name that already exists replaces its release and resets its stage to 0.
    packages[package_name] = package_t{release, 0};
}

void ProductsProgress::set_started() {
    std::lock_guard<std::mutex> hold(progress_mutex);
    started = true;
}

void ProductsProgress::set_progress(int stage, const std::string& package_name) {
    Log::stream(3, true) << "ProductsProgress::set_progress: " << utf8::one_line_text(package_name)
                         << " stage " << stage;
    std::lock_guard<std::mutex> hold(progress_mutex);
    auto found = packages.find(package_name);
    // Stages for package names that were never added are ignored silently.
    if (found != packages.end())
        found->second.stage = stage;
}

void ProductsProgress::get_progress(progress_list_t& list) {
    std::lock_guard<std::mutex> hold(progress_mutex);
    // In the order of their first package's name, which stays the same from one answer to the next.
    std::vector<std::pair<boost::shared_ptr<Release>, sums_t>> releases;
    for (const auto& package : packages) {
        const boost::shared_ptr<Release>& release = package.second.release;
        auto seen = std::find_if(releases.begin(), releases.end(),
                                 [&](const auto& item) { return item.first.get() == release.get(); });
        if (seen == releases.end())
            seen = releases.insert(releases.end(), {release, sums_t()});
        sums_t& sums = seen->second;
        // Each package is worth three stages. For example, two packages at stages 1 and 3 give
        // total 6 and done 4, so the percent is 400 / 6 = 66 by integer division.
        sums.total += 3;
        if (package.second.stage == failed)
            sums.failed = true;
        else
            sums.done += package.second.stage;
    }
    if (releases.empty()) {
        Log::stream(3, true) << "ProductsProgress::get_progress: no data for now";
        return;
    }
    // A release whose every package failed reads as failed at 0%, like any other failed release.
    for (const auto& item : releases) {
        const boost::shared_ptr<Release>& release = item.first;
        const sums_t& sums = item.second;
        // Entries are matched by release pointer. Existing entries are updated in place and new
        // releases are appended, so the same list can be passed on every call. Entries for
        // releases with no packages are left untouched.
        auto entry = list.begin();
        while (entry != list.end() && entry->release.get() != release.get())
            ++entry;
        if (entry == list.end())
            entry = list.insert(list.end(), release_progress_t{release, 0, 0});

        // Failure outranks any progress; the percent below is still computed from the packages
        // that did not fail.
        if (sums.failed) {
            entry->state = failed;
        } else if (sums.done == 0) {
            // No package has advanced yet, so the `started` flag decides between the started and
            // not-started states.
            entry->state = started ? state_started : state_not_started;
        } else if (sums.done > sums.total) {
            Log::stream(1, true) << "WARNING: Internal error in ProductsProgress::get_progress(): "
                                 << "num_done[rel]=" << sums.done << "  num_total[rel]=" << sums.total
                                 << "  rel=" << utf8::one_line_text(release->_name);
            entry->state = state_not_started;
        } else {
            entry->state = state_in_progress;
        }

        if (sums.total <= 0) {
            Log::stream(1, true) << "WARNING: Internal error in ProductsProgress::get_progress(): "
                                 << "  num_total[rel]=" << sums.total << "  - percents not calculated";
            entry->percent = 0;
        } else if (sums.done < 0) {
            Log::stream(1, true) << "WARNING: Internal error in ProductsProgress::get_progress(): "
                                 << "num_done[rel]=" << sums.done << " - percent is negative, dropped";
            entry->percent = 0;
        } else {
            int64_t percent = sums.done * 100 / sums.total;
            // Stages above 3 can push the ratio past 100, so the value is clamped to 100.
            if (percent > 100) {
                Log::stream(3, true) << "DEBUG: ProductsProgress::get_progress(): percents too big- "
                                     << percent << ", strip to 100";
                percent = 100;
            }
            entry->percent = static_cast<int>(percent);
        }
    }
}
