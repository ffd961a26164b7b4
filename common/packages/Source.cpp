/*
 * Keeps a source registered with its repository while it lives and gates the subclass reads.
 * getBrief and getFull call doGetBrief and doGetFull at most once each. Each flag is set only
 * after its read returns, so a read that throws stays due. reloadBrief clears the packages and
 * both flags before reading again.
 */
#include "common/packages/Source.h"

#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/Progress.h"

Source::Source(Repository* repository) : repository(repository) {
    if (repository)
        repository->registerSource(this);
}

Source::~Source() {
    // A null repository is already gone, so there is nothing to unregister or purge.
    if (!repository)
        return;
    repository->unregisterSource(this);
    removePackages();
}

void Source::downloadPackage(Package*) {}

bool Source::isRemote() const {
    return false;
}

std::ostream& Source::print(std::ostream& out) const {
    return out << "Package_source_" << static_cast<const void*>(this);
}

void Source::getBrief() {
    if (briefRead)
        return;
    doGetBrief();
    briefRead = true;
}

void Source::getFull() {
    // The brief read always comes before the full one, even when getFull is called first.
    if (!briefRead)
        getBrief();
    if (fullRead)
        return;
    doGetFull();
    fullRead = true;
}

void Source::reloadBrief() {
    removePackages();
    // A failed read leaves both due, so that the next getBrief or getFull reads again.
    briefRead = fullRead = false;
    doGetBrief();
    briefRead = true;
}

void Source::reportRead(const char* key) const {
    const std::string& text = Messages().getMessage(key);
    if (quiet) {
        Log::stream(2, true) << text;
        return;
    }
    Progress::step(key, text);
    Log::stream(0, true) << text;
}

void Source::removePackages() {
    if (!repository)
        return;
    for (Package* package : repository->getPackages())
        if (package->getSource() == this)
            package->setType('z');
    repository->purgeRemoved();
}

std::ostream& operator<<(std::ostream& out, const Source& source) {
    return source.print(out);
}
