/*
 * Remembers, for each package of an install list, the group found needed for it and the twin it
 * was resolved with, so later resolutions can reuse that group. The constructor groups the list by
 * name and pairs each versioned package with another entry of the same name and version. find
 * returns a kept group only for the same twin; keep stores one and notes whose group lists each
 * needed package. forget drops the groups a change touches and reports the packages whose groups
 * may differ.
 */
#include "installer/engine/GroupResolutions.h"

#include "common/packages/Package.h"
#include "common/packages/Repository.h"

GroupResolutions::GroupResolutions(const Repository& tiny, const cpkgs_t& installList)
    : tiny(tiny), requested(PkgManager::makeRequested(installList)) {
    for (const Package* package : installList)
        byName[package->getName()].push_back(package);
    for (const Package* package : installList) {
        if (!package->hasVersion())
            continue;
        // The first match in list order wins, so a package whose name appears once gets no twin.
        for (const Package* other : byName[package->getName()])
            if (other != package && other->hasVersion() && other->getVersion() == package->getVersion()) {
                twins[package] = other;
                break;
            }
    }
}

const Package* GroupResolutions::findTwin(const Package* package) const {
    const Package* const* twin = twins.find(package);
    // A twin whose type is 's' is not reported.
    return twin && (*twin)->getType() != 's' ? *twin : nullptr;
}

const cpkgs_t* GroupResolutions::find(const Package* package, const Package* twin) const {
    auto found = answers.find(package);
    // A group kept for a different twin counts as missing, just as no group does.
    return found != answers.end() && found->second.twin == twin ? &found->second.needed : nullptr;
}

const cpkgs_t& GroupResolutions::keep(const Package* package, const Package* twin, const cpkgs_t& needed) {
    forgetAnswerOf(package);
    for (const Package* listed : needed)
        listedIn[listed].push_back(package);
    Answer& answer = answers[package];
    answer = Answer{twin, needed};
    return answer.needed;
}

cpkgs_t GroupResolutions::forget(const cpkgs_t& group, const cpkgs_t& removed) {
    cpkgs_t changed;
    auto forgetNoted = [&](const Package* package) {
        forgetAnswerOf(package);
        changed.push_back(package);
    };
    for (const Package* member : group) {
        auto listing = listedIn.find(member);
        if (listing != listedIn.end()) {
            std::vector<const Package*> owners;
            // Swapping empties the entry, so the loop below finds no owners left for this member.
            owners.swap(listing->second);
            for (const Package* owner : owners)
                forgetNoted(owner);
        }
        for (const auto& related :
             {tiny.getRequirers(member), tiny.getConflicts(member), tiny.getConflictedBy(member),
              tiny.getObsoletes(member), tiny.getObsoleters(member)})
            for (const Package* package : related)
                forgetNoted(package);
        forgetNoted(member);
    }
    for (const cpkgs_t* touched : {&group, &removed})
        for (const Package* package : *touched) {
            auto listing = listedIn.find(package);
            if (listing != listedIn.end())
                changed.insert(changed.end(), listing->second.begin(), listing->second.end());
            auto named = byName.find(package->getName());
            if (named != byName.end())
                changed.insert(changed.end(), named->second.begin(), named->second.end());
        }
    // A package can appear here more than once.
    return changed;
}

void GroupResolutions::forgetAnswerOf(const Package* package) {
    answers.erase(package);
}
