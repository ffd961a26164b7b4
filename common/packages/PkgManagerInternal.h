#pragma once

// Shared by the source files of PkgManager only.

#include "common/packages/Dependency.h"
#include "common/packages/DependencyLogical.h"
#include "common/packages/Package.h"
#include "common/packages/PkgManager.h"
#include "common/packages/PointerMap.h"
#include "common/packages/PooledString.h"
#include "common/packages/Repository.h"
#include "common/runtime/Log.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace resolver {

// One stream per thread, emptied for each text: setting up a new stream costs more than the text.
inline std::ostringstream& emptyTextStream() {
    static thread_local std::ostringstream out;
    out.str(std::string());
    out.clear();
    return out;
}

inline std::string text(const Package* package) {
    std::ostringstream& out = emptyTextStream();
    package->print(out);
    return out.str();
}

inline std::string text(const Dependency& dependency) {
    std::ostringstream& out = emptyTextStream();
    dependency.print(out);
    return out.str();
}

inline int versionCompare(const Package* a, const Package* b) {
    return a->getVersion().compare(b->getVersion());
}

inline bool sameNameVersionArch(const Package* a, const Package* b) {
    return a->getName() == b->getName() && versionCompare(a, b) == 0 && a->getArch() == b->getArch();
}

// Whether the package of some provide that meets the requirement passes `test`; stops at the first.
template <typename Test>
bool anyProviderPackage(const Repository& repository, const Dependency& requirement, Test test) {
    const size_t count = repository.getProviderCount(requirement);
    for (size_t i = 0; i < count; ++i) {
        dependency_ptr provide = repository.getProvider(requirement, i);
        if (provide && test(provide->getMaster()))
            return true;
    }
    return false;
}

// A quality only one of the two candidates has decides between them: +1 for currBest, -1 for
// currTest, each with its debug line; 0 when both or neither have it.
inline int soleHolderWins(bool best, bool test, const char* bestWins, const char* testWins) {
    if (best && !test) {
        Log::stream(3, true) << bestWins;
        return 1;
    }
    if (test && !best) {
        Log::stream(3, true) << testWins;
        return -1;
    }
    return 0;
}

// The name a remover package takes out, or null for any other package.
inline const char* removedName(const Package* package) {
    if (!isRemoverPackage(package))
        return nullptr;
    dependency_ptr obsolete = package->getObsolete(0);
    if (auto* logical = obsolete->asLogical())
        return logical->getPooledName().c_str();
    return PooledString(obsolete->getName()).c_str();
}

} // namespace resolver

struct PkgManager::NecessaryIndex {
    explicit NecessaryIndex(const cpkgs_t* list) : list(list) {}

    // Follows appends; anything else done to the list (a reset, a caller clearing it) makes the
    // index start again.
    void sync() {
        if (list->size() < indexed || (indexed > 0 && (*list)[indexed - 1] != last))
            reset();
        for (; indexed < list->size(); ++indexed)
            add((*list)[indexed], indexed);
        last = indexed ? (*list)[indexed - 1] : nullptr;
    }

    void reset() {
        indexed = 0;
        last = nullptr;
        byName.clear();
        nextOfName.clear();
        position.clear();
        removers.clear();
    }

    void add(const Package* package, size_t index) {
        nextOfName.push_back(none);
        const char* name = package->getName().c_str();
        if (!byName.emplace(name, {index, index})) {
            Positions& positions = *byName.find(name);
            nextOfName[positions.last] = index;
            positions.last = index;
        }
        position.emplace(package, index);
        if (const char* removed = resolver::removedName(package))
            ++removers[removed];
    }

    // The positions of the packages of the name, in list order.
    template <class Visit> void forEachOfName(const char* name, Visit visit) const {
        if (const Positions* positions = byName.find(name))
            for (size_t at = positions->first; at != none; at = nextOfName[at])
                visit(at);
    }

    static constexpr size_t none = SIZE_MAX;
    struct Positions {
        size_t first, last;
    };

    const cpkgs_t* list;
    size_t indexed = 0;
    const Package* last = nullptr;
    PointerMap<char, Positions> byName;
    std::vector<size_t> nextOfName;       // per position: the next one of the same name
    PointerMap<Package, size_t> position; // first position of each package
    PointerMap<char, int> removers;       // names taken out by removers in the list
};
