/*
 * Wraps one patch's items and runs them in passes. check() and prepare() walk every item in order.
 * apply() applies each item, counts its final state, restores SELinux contexts through finalize()
 * and records the patch in the installed-patches database. An error from any pass keeps its type
 * and gains a line naming the pass and patch before it is rethrown. finalize() drains the shared
 * list of files written by file items, so each call handles only what was written since the
 * previous one.
 */
#include "installer/patches/MUPatch.h"

#include "common/runtime/Log.h"
#include "common/runtime/POpen.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "common/runtime/utf8.h"
#include "installer/patches/MUEntity.h"
#include "installer/patches/MUEntityFile.h"
#include "installer/patches/MUInstalledDB.h"

#include <sstream>

namespace {

// The restore program of this system, or "" when there is none.
std::string restoreconPath() {
    for (const char* path : {"/sbin/restorecon", "/usr/sbin/restorecon"})
        if (fileops::exists(path))
            return path;
    return "";
}

} // namespace

MUPatch::MUPatch(const std::string& productId, const std::string& productVersion, const std::string& version,
                 const std::string& timestamp, bool security, bool forced, const std::string& type,
                 const std::string& revision)
    : productId(productId), productVersion(productVersion), version(version), timestamp(timestamp),
      security(security), forced(forced), type(type), revision(revision) {}

void MUPatch::addItem(const item_ptr& item) {
    items.push_back(item);
}

void MUPatch::check() {
    try {
        for (const item_ptr& item : items)
            item->check();
    } catch (error& e) {
        // The error is caught by reference, so the added line travels with the exception that
        // throw; passes on.
        e.addLine(0, 0, 0, 0) << "error during check patch " << toString();
        throw;
    }
}

void MUPatch::prepare() {
    try {
        for (const item_ptr& item : items)
            item->prepare();
    } catch (error& e) {
        e.addLine(0, 0, 0, 0) << "error during prepare patch " << toString();
        throw;
    }
}

void MUPatch::apply() {
    int applied = 0;
    int skipped = 0;
    int failed = 0;
    for (const item_ptr& item : items) {
        try {
            item->apply();
        } catch (error& e) {
            // Files written by earlier items still get their contexts restored when a later item
            // raises. A failure there is swallowed so that the item's own error is the one that
            // propagates.
            try {
                finalize();
            } catch (...) {
            }
            e.addLine(0, 0, 0, 0) << "can't apply patch " << toString();
            throw;
        }
        // Any state other than applied or failed counts as skipped. A failed item stops neither
        // the loop nor the record made at the end.
        switch (item->getState()) {
        case MUEntity::state_applied:
            ++applied;
            break;
        case MUEntity::state_failed:
            ++failed;
            break;
        default:
            ++skipped;
        }
    }
    try {
        finalize();
    } catch (error& e) {
        e.addLine(0, 0, 0, 0) << "can't finalize application of patch " << toString();
        throw;
    }
    Log::stream(1, true) << "Patch " << toString() << " installation summary: " << applied
                         << " items applied, " << skipped << " items skipped, " << failed << " items failed.";
    // Reached only when no item raised and finalize succeeded.
    MUInstalledDB::instance().setInstalled(*this);
}

void MUPatch::finalize() {
    std::vector<std::string>& written = MUEntityFile::patchedFiles();
    if (written.empty())
        return;
    // Moving and then clearing leaves the shared list empty even when no restorecon is found, so
    // these paths are never handed to a later call.
    const std::vector<std::string> paths = std::move(written);
    written.clear();
    const std::string program = restoreconPath();
    if (program.empty())
        return;

    Log::stream(2, true) << "Restoring SELinux security context for patched files";
    std::ostringstream list;
    for (const std::string& path : paths)
        list << path << "\n";
    std::istringstream input(list.str());
    std::ostringstream output;
    std::ostringstream errors;
    // The paths go one per line on standard input (-f -), and -i makes restorecon ignore paths
    // that do not exist.
    POpen::start(program + " -i -f -", &input, &output, &errors)->wait(false);
    Log::stream(3, true) << output.str() << errors.str();
}

std::string MUPatch::toString() const {
    std::ostringstream text;
    text << utf8::one_line_text(productId) << "-" << utf8::one_line_text(productVersion) << "~patch";
    version.print(text);
    return text.str();
}
