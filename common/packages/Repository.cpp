/*
 * Keeps a list of packages shared between copies of a repository, with lookups by name and by
 * provided capability or file path, and the requirer, conflict and obsolete relations between
 * packages. Copies share the package store and every cache; PackageStore tracks each holder's view
 * length, so appends happen in place only while no other view sees past this one, and replacements
 * or removals move to a fresh store. Indexes are built lazily behind stale and full flags:
 * markAppended lets the next lookup index only new packages, markFull forces a rebuild from
 * scratch. Relations number packages through PackageNumbers and seal collected pairs into offset
 * tables, and link passes let a repository notice when another one relinked requirement entries
 * they share.
 */
#include "common/packages/Repository.h"

#include "common/packages/ChainTable.h"
#include "common/packages/DependencyFile.h"
#include "common/packages/DependencyLogical.h"
#include "common/packages/FileOwners.h"
#include "common/packages/IndexedList.h"
#include "common/packages/PackageCacheReader.h"
#include "common/packages/ProvideKey.h"
#include "common/packages/SharedFiles.h"
#include "common/packages/Source.h"
#include "common/packages/SourceSysDeb.h"
#include "common/packages/SourceSysRPM.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/PackagesProgress.h"
#include "common/runtime/Progress.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <sstream>

namespace {

// Masters are always packages of some repository; the const only says the entry does not change them.
Package* owner(const Dependency& entry) {
    return const_cast<Package*>(entry.getMaster());
}

bool sameArch(const Package* a, const Package* b) {
    return a->getArch() == b->getArch();
}

bool sameArch(const Package* a, const std::string& arch) {
    return strcmp(a->getArch().c_str(), arch.c_str()) == 0;
}

bool equalVersions(const Package* a, const Package* b) {
    return a->getVersion().compare(b->getVersion()) == 0;
}

// Prints through the dependency's stream operator, for log lines and the ignored-requirement
// check.
std::string dependencyText(const Dependency& dependency) {
    std::ostringstream out;
    out << dependency;
    return out.str();
}

// The key that provides of the dependency's name are indexed under.
ProvideKey keyOf(const Dependency& dependency) {
    // File entries are keyed by their directory and base texts, capabilities by the pooled name
    // with a null second half; providesOfKey tells the two apart by that null.
    if (dependency.getKind() == Dependency::FILE_ENTRY) {
        const auto& file = static_cast<const DependencyFile&>(dependency);
        return {file.getDir().c_str(), file.getBase().c_str()};
    }
    return {static_cast<const DependencyLogical&>(dependency).getPooledName().c_str(), nullptr};
}

} // namespace

// The package list. Copies of a repository share it, each seeing its first `length` entries; a
// repository appends in place while no other one sees past its own end, so trial copies that only
// append copy nothing, and neither does the original once they are gone.
struct Repository::PackageStore {
    // A package is listed in a view of length n exactly when its position is below n.
    IndexedList<Package> list;
    // The lengths of the views of the store: the repositories that share it and the numberings made
    // on it.
    std::multiset<size_t> views;

    PackageStore() = default;
    explicit PackageStore(std::vector<Package*> items) : list(std::move(items)) {}
    // Copies only the first `length` items, the part the calling view sees.
    PackageStore(const PackageStore& other, size_t length)
        : list({other.list.items().begin(), other.list.items().begin() + length}) {}
    // The package's position in a view of that length; SIZE_MAX when the view does not list it.
    size_t positionOf(const Package* package, size_t length) const {
        const size_t position = list.find(package);
        return position < length ? position : SIZE_MAX;
    }
    // Whether another view sees past `length`.
    bool seenBeyond(size_t length) const { return *views.rbegin() > length; }
    // Erases a single entry: several views may share a length, and erasing by value would drop
    // them all.
    void forget(size_t length) { views.erase(views.find(length)); }
};

struct Repository::NameIndex {
    ChainTable<const char*, Package*, AddressHash> byName;
};

// Capabilities are indexed as packages are listed. Files are looked up by path only when asked
// for, so that packages whose file entries nobody asks about never make them.
struct Repository::ProvidesIndex {
    // Capabilities by interned name.
    ChainTable<const char*, dependency_ptr, AddressHash> byName;
    // The packages indexed, in order; purged ones stay until the next full rebuild.
    std::vector<const Package*> packages;
    // Made on the first file lookup, for the packages the index holds; it reads `packages`, and is
    // dropped before they change.
    std::unique_ptr<FileOwners> owners;
    // File entries by path, filled as paths are looked up.
    ChainTable<ProvideKey, dependency_ptr, ProvideKey::Hash> byFile;

    // The owners table and the path lookups describe `packages`, so both go whenever that vector
    // is about to change.
    void forgetFiles() {
        owners.reset();
        byFile.clear();
    }
};

// 32-bit numbers for packages: the packages of a list by position, any other package met later
// (one the list no longer holds) after them. The list is read from its store, which the numbering
// holds a view of, so that no repository changes the numbered part in place.
struct Repository::PackageNumbers {
    static constexpr uint32_t none = UINT32_MAX;

    // Registering the view keeps the first `listed` packages in place: a shorter view that appends
    // copies the store instead of overwriting them, and replaceAt copies it as well.
    PackageNumbers(std::shared_ptr<PackageStore> store, size_t listed)
        : store(std::move(store)), listed(listed) {
        this->store->views.insert(listed);
    }
    PackageNumbers(const PackageNumbers&) = delete;
    PackageNumbers& operator=(const PackageNumbers&) = delete;
    ~PackageNumbers() { store->forget(listed); }

    // Whether this numbers the first `length` packages of the store.
    bool numbers(const PackageStore* listStore, size_t length) const {
        return listStore == store.get() && length == listed;
    }
    size_t count() const { return listed + others.size(); }
    // Numbers below `listed` index the store, the rest `others`: with listed 10 and others {p},
    // number 10 is p.
    Package* operator[](uint32_t number) const {
        return number < listed ? store->list[number] : others[number - listed];
    }
    // Returns none for a package neither listed in the view nor numbered yet.
    uint32_t find(const Package* package) const {
        const size_t position = store->positionOf(package, listed);
        if (position != SIZE_MAX)
            return uint32_t(position);
        const size_t other = others.find(package);
        return other == IndexedList<Package>::npos ? none : uint32_t(listed + other);
    }
    // An unseen package gets the next number after all so far: with listed 10 and one other, it
    // gets 11.
    uint32_t number(Package* package) {
        uint32_t found = find(package);
        if (found != none)
            return found;
        others.push_back(package);
        return uint32_t(count() - 1);
    }

private:
    const std::shared_ptr<PackageStore> store;
    const size_t listed;
    IndexedList<Package> others;
};

// Pairs of packages and, when asked for, the reverse pairs, each pair at most once, each side's
// partners in the order their pairs were first added. Collected with add, then sealed into flat
// tables.
struct Repository::Relations {
    Relations(std::shared_ptr<PackageNumbers> numbers, bool reversible)
        : numbers(std::move(numbers)), reversible(reversible) {}

    // Numbering here may extend `others`, so the count of numbers is final only once every pair is
    // in.
    void add(Package* a, Package* b) { pending.emplace_back(numbers->number(a), numbers->number(b)); }
    // Duplicates are found through a stable sort of pair indices, then the tables are filled in
    // the original order, so each side keeps its partners in first-added order. Example: pending
    // (2,5), (1,3), (2,5) sorts to indices 1, 0, 2; index 2 equals index 0 before it and is
    // dropped.
    void seal() {
        // The first of equal pairs stays.
        std::vector<uint32_t> order(pending.size());
        for (uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [this](uint32_t x, uint32_t y) { return pending[x] < pending[y]; });
        std::vector<bool> kept(pending.size(), false);
        for (size_t i = 0; i < order.size(); ++i)
            kept[order[i]] = i == 0 || pending[order[i]] != pending[order[i - 1]];
        // Swapped with empty ones, since assigning {} keeps the room.
        std::vector<uint32_t>().swap(order);
        // Read after every add, since adds may have numbered packages the list does not hold.
        const size_t count = numbers->count();
        forward.fill(pending, kept, count, [](const Pair& pair) { return pair; });
        if (reversible)
            backward.fill(pending, kept, count,
                          [](const Pair& pair) { return Pair(pair.second, pair.first); });
        std::vector<Pair>().swap(pending);
    }
    // A linear search of a's partners; a package without a number has no pairs.
    bool has(const Package* a, const Package* b) const {
        const uint32_t from = numbers->find(a);
        const uint32_t to = numbers->find(b);
        if (from == PackageNumbers::none || to == PackageNumbers::none)
            return false;
        const auto span = forward.span(from);
        return std::find(span.first, span.second, to) != span.second;
    }
    // Only a reversible set fills backward tables; asking a non-reversible one for reverse
    // partners is an internal error. An unnumbered package gets an empty list.
    packages_t partnersOf(const Package* package, bool reverse) const {
        if (reverse && !reversible)
            throw internal_error("common/Repository", __LINE__);
        packages_t result;
        const uint32_t number = numbers->find(package);
        if (number == PackageNumbers::none)
            return result;
        const auto span = (reverse ? backward : forward).span(number);
        result.reserve(size_t(span.second - span.first));
        for (auto at = span.first; at != span.second; ++at)
            result.push_back((*numbers)[*at]);
        return result;
    }

private:
    using Pair = std::pair<uint32_t, uint32_t>;

    // The partners of package n are partners[offsets[n]] up to partners[offsets[n + 1]].
    struct Table {
        std::vector<uint32_t> offsets;
        std::vector<uint32_t> partners;

        // A counting sort: offsets first count each package's kept pairs shifted by one, then
        // become prefix sums, and `next` walks each package's slot range. For count 3 and kept
        // pairs (0,2), (2,1), (0,1), counts [0,2,0,1] become offsets [0,2,2,3] and partners
        // [2,1,1]: package 0 has 2 then 1, package 1 none, package 2 has 1.
        template <class Orient>
        void fill(const std::vector<Pair>& pairs, const std::vector<bool>& kept, size_t count,
                  Orient orient) {
            offsets.assign(count + 1, 0);
            for (size_t i = 0; i < pairs.size(); ++i)
                if (kept[i])
                    ++offsets[orient(pairs[i]).first + 1];
            for (size_t n = 0; n < count; ++n)
                offsets[n + 1] += offsets[n];
            partners.resize(offsets[count]);
            std::vector<uint32_t> next(offsets.begin(), offsets.end() - 1);
            for (size_t i = 0; i < pairs.size(); ++i)
                if (kept[i]) {
                    const Pair pair = orient(pairs[i]);
                    partners[next[pair.first]++] = pair.second;
                }
        }
        // A number at or past the count sealed, such as one given to a package after sealing,
        // yields an empty span.
        std::pair<const uint32_t*, const uint32_t*> span(uint32_t number) const {
            if (number + 1 >= offsets.size())
                return {nullptr, nullptr};
            return {partners.data() + offsets[number], partners.data() + offsets[number + 1]};
        }
    };

    std::shared_ptr<PackageNumbers> numbers;
    const bool reversible;
    std::vector<Pair> pending;
    Table forward;
    Table backward;
};

// The new empty store's only view is this repository's, of length 0.
Repository::Repository()
    : store(std::make_shared<PackageStore>()), unresolved(std::make_shared<unresolved_t>()),
      removed(std::make_shared<std::set<Package*>>()) {
    store->views.insert(0);
}

// A copy shares the store, the caches and the sets, and adds its own view of the same length;
// later changes copy or rebuild whatever is shared.
Repository::Repository(const Repository& other)
    : store(other.store), length(other.length), sources(other.sources), unresolved(other.unresolved),
      removed(other.removed), removers(other.removers), names(other.names), provides(other.provides),
      requirerCache(other.requirerCache), conflictCache(other.conflictCache),
      obsoleteCache(other.obsoleteCache), removerObsoletes(other.removerObsoletes), linkPass(other.linkPass) {
    store->views.insert(length);
}

// Sources still pointing here are cut loose, so they do not reach a repository that is gone.
Repository::~Repository() {
    store->forget(length);
    for (Source* source : sources)
        if (source->repository == this)
            source->repository = nullptr;
}

// Moves this repository's view from the old store to the fresh one, whose whole list it then sees.
void Repository::setStore(std::shared_ptr<PackageStore> fresh) {
    store->forget(length);
    store = std::move(fresh);
    length = store->list.size();
    store->views.insert(length);
}

void Repository::markStale() {
    markAppended();
    markFull();
}

// Stale without full: the next names or provides lookup indexes only what was appended since,
// while the relation caches are always rebuilt whole.
void Repository::markAppended() {
    names.stale = provides.stale = true;
    requirerCache.stale = conflictCache.stale = obsoleteCache.stale = true;
}

// Only chooses how the next rebuild runs; it does not make an index stale by itself.
void Repository::markFull() {
    names.full = provides.full = true;
}

void Repository::registerSource(Source* source) {
    if (std::find(sources.begin(), sources.end(), source) == sources.end())
        sources.push_back(source);
}

void Repository::unregisterSource(Source* source) {
    sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
}

void Repository::getBrief() {
    Log::stream(1, true) << "repository: Get brief packages info for all sources";
    // Loops over a copy, so sources that register or unregister during the call leave the loop
    // intact.
    std::vector<Source*> current = sources;
    for (Source* source : current)
        source->getBrief();
}

void Repository::getFull() {
    Log::stream(1, true) << "repository: Get full packages info for all sources";
    std::vector<Source*> current = sources;
    for (Source* source : current)
        source->getFull();
}

// The first system source, rpm or deb, answers; without one the result is empty.
std::string Repository::getPkgVersionFromSystemDirectly(const std::string& name) {
    for (Source* source : sources) {
        if (auto* rpm = dynamic_cast<SourceSysRPM*>(source))
            return rpm->getPkgVersionFromSystemDirectly(name);
        if (auto* deb = dynamic_cast<SourceSysDeb*>(source))
            return deb->getPkgVersionFromSystemDirectly(name);
    }
    return "";
}

Repository::PackageList Repository::getPackages() const {
    return PackageList(&store->list.items(), length);
}

// Example: with 5 stored, this view at 3 and a copy at 5, the first 3 are copied into a fresh
// store and the package becomes the 4th there; once that copy is gone, the 2 extra packages are
// popped instead and the package is pushed in place.
void Repository::append(Package* package) {
    if (store->seenBeyond(length)) {
        setStore(std::make_shared<PackageStore>(*store, length));
    } else {
        // Whatever lies beyond our end was appended by copies that are gone.
        while (store->list.size() > length)
            store->list.pop_back();
    }
    store->list.push_back(package);
    store->forget(length);
    store->views.insert(++length);
}

// A store that only this repository views is changed in place; any other view, a copy or a
// numbering, makes it copy first.
void Repository::replaceAt(size_t position, Package* package) {
    if (store->views.size() != 1)
        setStore(std::make_shared<PackageStore>(*store, length));
    store->list.replace(position, package);
    // Indexes hold the replaced package, so they must be rebuilt whole.
    markFull();
}

// A fresh store is built only when something is dropped, leaving other views with the old one.
void Repository::retainOnly(const std::function<bool(Package*)>& wanted, std::set<Package*>* dropped) {
    std::vector<Package*> kept;
    kept.reserve(length);
    std::set<Package*> gone;
    for (Package* package : getPackages()) {
        if (wanted(package))
            kept.push_back(package);
        else
            gone.insert(package);
    }
    if (gone.empty())
        return;
    setStore(std::make_shared<PackageStore>(std::move(kept)));
    // A remover that is no longer listed must be made again when asked for.
    for (auto it = removers.begin(); it != removers.end();)
        it = gone.count(it->second) ? removers.erase(it) : std::next(it);
    if (dropped)
        dropped->insert(gone.begin(), gone.end());
    markFull();
}

// Identity within this view, not name, decides a duplicate here; the source is set only when the
// package is added.
bool Repository::addPackage(Package* package, Source* source) {
    if (store->positionOf(package, length) != SIZE_MAX)
        return false;
    append(package);
    package->setSource(source);
    markAppended();
    return true;
}

void Repository::addFromCache(FILE* file, Package::type_t type, dups_mode_t dupsMode, Source* source) {
    int lineCounter = 0;
    addPackages(
        [file, &lineCounter]() {
            // Stops at the first position that does not start a record, or when the reader gives
            // no package.
            return PackageCacheReader::atRecord(file) ? Package::createFromCache(file, &lineCounter)
                                                      : nullptr;
        },
        type, dupsMode, source);
}

void Repository::addPackages(const std::function<std::unique_ptr<Package>()>& next, Package::type_t type,
                             dups_mode_t dupsMode, Source* source) {
    // The index as it was before the read: records of one file are not checked against each other.
    const NameIndex* index = dupsMode != DUPS_APPEND ? &nameIndex() : nullptr;
    std::shared_ptr<NameIndex> indexHold = index ? names.data : nullptr;
    bool replaced = false;
    // Runs also when next() or a termination check throws, so packages already appended get
    // marked: any replacement forces full rebuilds, plain appends allow incremental ones.
    struct MarkAtEnd {
        Repository& repository;
        bool& replaced;
        ~MarkAtEnd() {
            if (replaced)
                repository.markStale();
            else
                repository.markAppended();
        }
    } markAtEnd{*this, replaced};

    for (;;) {
        Progress::checkTermination();
        std::unique_ptr<Package> package = next();
        if (!package)
            break;
        package->setType(type);
        package->setSource(source);

        Package* match = nullptr;
        if (index) {
            // A match has the same name, an equal version and the same arch, and under
            // DUPS_REPLACE_SAME_SOURCE also the same source; the first in index order wins.
            for (Package* listed : index->byName.find(package->getName().c_str())) {
                if (package->getVersion().compare(listed->getVersion()) != 0 ||
                    !sameArch(package.get(), listed))
                    continue;
                if (dupsMode == DUPS_REPLACE_SAME_SOURCE && listed->getSource() != source)
                    continue;
                match = listed;
                break;
            }
        }
        if (!match) {
            append(keepForever(std::move(package)));
        } else if (dupsMode == DUPS_KEEP_OLD) {
            // The new record is dropped.
        } else {
            match->copyDependencies(*package);
            // The match's position is looked up in this view; an indexed match the view no longer
            // lists is an internal error.
            const size_t position = store->positionOf(match, length);
            if (position == SIZE_MAX)
                throw internal_error("common/Repository", __LINE__);
            replaceAt(position, keepForever(std::move(package)));
            replaced = true;
        }
    }
}

// One remover per name, reused while it stays listed; retainOnly forgets the removers it drops.
// For "foo" it is package "dummy_obsoleter_foo", version 0.0, type 'd', obsoleting "foo".
Package* Repository::addRemoverFor(const std::string& name) {
    auto found = removers.find(name);
    if (found != removers.end())
        return found->second;
    auto dummy = std::make_unique<Package>("dummy_obsoleter_" + name, "0.0");
    dummy->setType('d');
    dummy->setFileName("dummy_remover_for_" + name);
    dummy->addObsolete(name);
    Package* remover = keepForever(std::move(dummy));
    append(remover);
    // Found by name like every listed package; the name index takes the append in incrementally.
    names.stale = true;
    // A stale obsoletes cache will take the remover in when it is rebuilt.
    if (!obsoleteCache.stale) {
        // With a current obsoletes cache, the remover's pairs are kept beside it, each once,
        // instead of staling the cache; nameIndex, being stale, first takes the remover in.
        obsoletesPass(remover, [this](Package* package, Package* obsoleted) {
            const std::pair<Package*, Package*> pair(package, obsoleted);
            if (std::find(removerObsoletes.begin(), removerObsoletes.end(), pair) == removerObsoletes.end())
                removerObsoletes.push_back(pair);
        });
    }
    Log::stream(3, true) << "addRemoverFor: add package for obsolete " << name;
    removers[name] = remover;
    return remover;
}

void Repository::purgeRemoved() {
    // Packages of type 'z' go, into a private copy of the removed set.
    retainOnly([](Package* package) { return package->getType() != 'z'; }, &ownRemoved());
    // Cache reads look duplicates up by name: the index must not list purged packages.
    names.stale = true;
}

void Repository::leaveOnlySystemPackages() {
    retainOnly([](Package* package) { return package->getType() == 's'; }, nullptr);
    markStale();
}

std::set<Package*>& Repository::ownRemoved() {
    // Copy on write: the set is copied before any change while another repository shares it.
    if (removed.use_count() != 1)
        removed = std::make_shared<std::set<Package*>>(*removed);
    return *removed;
}

size_t Repository::positionOf(const Package* package) const {
    return store->positionOf(package, length);
}

const std::set<Package*>& Repository::getRemoved() const {
    return *removed;
}

const Repository::unresolved_t& Repository::getUnresolved() const {
    return *unresolved;
}

bool Repository::isUnresolved(const Package* package) const {
    return unresolved->count(package) != 0;
}

// Incremental only after appends alone, with no copy sharing the index and no more indexed than
// this view: with 100 indexed and length 120, packages 100 to 119 are added. Otherwise an unshared
// index is cleared and a shared one left to its other holders while this repository starts a new
// one.
template <class Index> size_t Repository::startIndexUpdate(Cache<Index>& cache) const {
    // Only appends since the last update and no copy sharing the index: index just the new packages.
    if (!cache.full && cache.data && cache.data.use_count() == 1 && cache.indexed <= length)
        return cache.indexed;
    if (cache.data && cache.data.use_count() == 1)
        cache.data->byName.clear();
    else
        cache.data = std::make_shared<Index>();
    ++counters.fullRebuilds;
    return 0;
}

template <class Index> void Repository::finishIndexUpdate(Cache<Index>& cache, size_t from) const {
    // Counts the packages this update indexed and marks the cache current up to `length`.
    counters.packagesIndexed += length - from;
    cache.indexed = length;
    cache.stale = cache.full = false;
}

const Repository::NameIndex& Repository::nameIndex() const {
    if (!names.stale)
        return *names.data;
    Log::stream(2, true) << " (update package names cache) ";
    const size_t from = startIndexUpdate(names);
    const IndexedList<Package>& items = store->list;
    // Reserves room for the new packages only.
    names.data->byName.reserve(length - from);
    for (size_t i = from; i < length; ++i)
        names.data->byName.add(items[i]->getName().c_str(), items[i]);
    finishIndexUpdate(names, from);
    return *names.data;
}

const Repository::ProvidesIndex& Repository::providesIndex() const {
    if (!provides.stale)
        return *provides.data;
    Log::stream(2, true) << "Regenerate packages provides cache.";
    const size_t from = startIndexUpdate(provides);
    // Marked stale until complete, so that a cancel in the middle leaves no half index behind.
    provides.full = true;
    provides.data->forgetFiles();
    const std::vector<Package*>& items = store->list.items();
    std::vector<const Package*>& packages = provides.data->packages;
    if (from == 0)
        packages.clear();
    // A range insert makes the room at once, exactly for a new index.
    packages.insert(packages.end(), items.begin() + from, items.begin() + length);
    size_t added = 0;
    // Counted first, so the table grows once for all new capabilities.
    for (size_t i = from; i < length; ++i)
        added += items[i]->getMadeProvides().size();
    provides.data->byName.reserve(added);
    for (size_t i = from; i < length; ++i) {
        Progress::checkTermination();
        // File entries stay out; providesOfKey indexes them by path when that path is first asked
        // for.
        for (const auto& provide : items[i]->getMadeProvides())
            if (provide->getKind() != Dependency::FILE_ENTRY)
                provides.data->byName.add(keyOf(*provide).first, provide);
    }
    finishIndexUpdate(provides, from);
    return *provides.data;
}

const FileOwners& Repository::fileOwners() const {
    // Brings the provides index up to date first, since the owners table reads its package list
    // and is dropped whenever that list changes.
    providesIndex();
    ProvidesIndex& index = *provides.data;
    if (!index.owners)
        index.owners = std::make_unique<FileOwners>(index.packages);
    return *index.owners;
}

Repository::provide_range_t Repository::providesOfKey(const char* first, const char* second) const {
    const ProvideKey key{first, second};
    const ProvidesIndex& index = providesIndex();
    // A null second half means a capability, answered from the name table.
    if (!key.second)
        return index.byName.find(key.first);
    // Each path is searched once: addKey records it even when no package has the file, so later
    // lookups get the empty answer from byFile. Owners found by the path's digest are only
    // candidates; an entry is added only when its own key equals the path's.
    if (!index.byFile.contains(key)) {
        auto& byFile = provides.data->byFile;
        byFile.addKey(key);
        for (const Package* owner : fileOwners().ownersOf(FileOwners::digestOf(key.first, key.second)))
            for (const auto& provide : owner->getProvides())
                if (provide->getKind() == Dependency::FILE_ENTRY && keyOf(*provide) == key)
                    byFile.add(key, provide);
    }
    return index.byFile.find(key);
}

Repository::provide_range_t Repository::providesOf(const Dependency& dependency) const {
    const ProvideKey key = keyOf(dependency);
    return providesOfKey(key.first, key.second);
}

Repository::packages_t Repository::getPackagesByName(PooledString name) const {
    const auto found = nameIndex().byName.find(name.c_str());
    return packages_t(found.begin(), found.end());
}

Package* Repository::findPackage(PooledString name, const Version& version, const std::string& arch) const {
    // The first package with an equal version and the same arch wins.
    for (Package* package : nameIndex().byName.find(name.c_str()))
        if (package->getVersion().compare(version) == 0 && sameArch(package, arch))
            return package;
    return nullptr;
}

Package* Repository::findLatest(const std::string& name) const {
    return findLatestIf(name, nullptr);
}

Package* Repository::findLatestIf(const std::string& name, const predicate_t& accept) const {
    // A null predicate accepts every package; among equal versions the first found stays.
    Package* latest = nullptr;
    for (Package* package : nameIndex().byName.find(PooledString(name).c_str())) {
        if (accept && !accept(package))
            continue;
        if (!latest || package->getVersion().compare(latest->getVersion()) > 0)
            latest = package;
    }
    return latest;
}

Package* Repository::findInstalled(PooledString name) const {
    return findLatestIf(name.str(), [](const Package* package) { return package->getType() == 's'; });
}

Package* Repository::findBestProvider(const std::string& capability) const {
    return findBestProviderIf(capability, [](const Package*) { return true; });
}

Package* Repository::findBestInstalledProvider(const std::string& capability) const {
    return findBestProviderIf(capability, [](const Package* package) { return package->getType() == 's'; });
}

Package* Repository::findBestProviderIf(const std::string& capability, const predicate_t& accept) const {
    if (capability.empty())
        return nullptr;
    ProvideKey key{};
    // A path is split after its last slash: "/usr/bin/ls" gives directory "/usr/bin/" and base
    // "ls". An empty capability finds nothing.
    if (capability[0] == '/') {
        size_t slash = capability.rfind('/');
        key = {PooledString(capability.substr(0, slash + 1)).c_str(),
               PooledString(capability.substr(slash + 1)).c_str()};
    } else {
        key = {PooledString(capability).c_str(), nullptr};
    }
    Package* best = nullptr;
    for (const auto& provide : providesOfKey(key.first, key.second)) {
        Package* package = owner(*provide);
        // Among equal versions the first accepted provider in index order stays.
        if (accept(package) && (!best || package->getVersion().compare(best->getVersion()) > 0))
            best = package;
    }
    return best;
}

Repository::provides_t Repository::findProvides(const Dependency& dependency) const {
    const provide_range_t found = providesOf(dependency);
    return provides_t(found.begin(), found.end());
}

void Repository::resolveRequires() {
    linkRequirements();
}

namespace {

// Numbers link passes over all repositories, so that a package tells which one filled its lists.
uint32_t nextLinkPass() {
    // Counting starts at 1, so a repository whose pass is 0 has never linked.
    static std::atomic<uint32_t> passes{0};
    return ++passes;
}

} // namespace

// True when the package satisfies the requirement itself, with satisfiers left empty. Providers
// from packages of the same name are skipped, so another version of the package never satisfies
// its requirement.
bool Repository::findSatisfiers(const Package* package, const Dependency& requirement,
                                provides_t& satisfiers) const {
    satisfiers.clear();
    for (const auto& provide : providesOf(requirement)) {
        if (!requirement.matches(provide.get()))
            continue;
        if (provide->getMaster() == package) {
            satisfiers.clear();
            return true;
        }
        if (provide->getMaster()->getName() == package->getName())
            continue;
        satisfiers.push_back(provide);
    }
    return false;
}

void Repository::linkRequirements() const {
    Log::stream(3, true) << "Resolve requires dependencies in repository.";
    providesIndex();
    auto numbers = packageNumbers();
    // Only requirers are asked for: no reverse pairs.
    auto relations = std::make_shared<Relations>(numbers, false);
    // The unresolved map is copied before change while another repository shares it.
    if (unresolved.use_count() != 1)
        unresolved = std::make_shared<unresolved_t>(*unresolved);

    const uint32_t pass = nextLinkPass();
    provides_t kept;
    for (Package* package : getPackages()) {
        Progress::checkTermination();
        size_t i = 0;
        while (dependency_ptr requirement = package->getRequire(i)) {
            if (findSatisfiers(package, *requirement, kept)) {
                // A package satisfies this requirement itself: it needs nothing for it.
                package->removeRequire(i);
                continue;
            }
            requirement->setProviders(kept);
            // Entries shared with a replaced package name the new one: it is their master.
            owner(*requirement)->setLinkPass(pass);
            if (!kept.empty()) {
                // Pairs run from provider to requirer, so a package's forward partners are its
                // requirers.
                for (const auto& provide : kept)
                    relations->add(owner(*provide), package);
            } else {
                std::string printed = dependencyText(*requirement);
                // Ignored requirements are not logged; system packages are logged but not recorded
                // as unresolved.
                if (!isIgnoredRequirement(printed)) {
                    Log::stream(1, true)
                        << "Warning: unresolved requires '" << printed << "' from " << *package;
                    if (package->getType() != 's')
                        unresolved->emplace(package, requirement);
                }
            }
            ++i;
        }
    }
    relations->seal();
    requirerCache.data = relations;
    requirerCache.stale = false;
    linkPass = pass;
}

void Repository::relinkIfTaken(const Dependency& requirement) const {
    Package* master = owner(requirement);
    // Nothing to do when this repository never linked or was the last to link the master.
    if (!linkPass || master->getLinkPass() == linkPass)
        return;
    // Another repository linked the master's entries since this one did: their lists are made
    // again here.
    provides_t kept;
    // Every requirement of the master is relinked, not just the one asked for, before the master
    // is stamped with this repository's pass.
    for (const auto& own : master->getRequires()) {
        findSatisfiers(master, *own, kept);
        own->setProviders(kept);
    }
    master->setLinkPass(linkPass);
}

dependency_ptr Repository::getProvider(const Dependency& requirement, size_t index) const {
    relinkIfTaken(requirement);
    return requirement.getProvider(index);
}

size_t Repository::getProviderCount(const Dependency& requirement) const {
    relinkIfTaken(requirement);
    return requirement.getProviderCount();
}

bool Repository::requiresPackage(const Package* requirer, const Package* other) const {
    // Goes through getProviderCount and getProvider, so lists another repository overwrote are
    // made again first.
    for (const auto& requirement : requirer->getRequires()) {
        size_t count = getProviderCount(*requirement);
        for (size_t i = 0; i < count; ++i) {
            dependency_ptr provider = getProvider(*requirement, i);
            if (provider && provider->getMaster() == other)
                return true;
        }
    }
    return false;
}

std::shared_ptr<Repository::PackageNumbers> Repository::packageNumbers() const {
    // Reused while it numbers the same store and length; otherwise a new numbering registers its
    // own view of the store.
    if (!numbering || !numbering->numbers(store.get(), length))
        numbering = std::make_shared<PackageNumbers>(store, length);
    return numbering;
}

const Repository::Relations& Repository::requirers() const {
    // The requirer relation is made by linking, so a stale cache relinks every requirement.
    if (requirerCache.stale)
        linkRequirements();
    return *requirerCache.data;
}

Repository::packages_t Repository::getRequirers(const Package* package) const {
    return requirers().partnersOf(package, false);
}

const Repository::Relations& Repository::conflicts() const {
    if (!conflictCache.stale)
        return *conflictCache.data;
    Log::stream(2, true) << "(regen conflicts cache) ";
    providesIndex();
    auto relations = std::make_shared<Relations>(packageNumbers(), true);
    // The package's partners so far, each once.
    packages_t partners;
    // Adds a partner once, keeping the order in which partners were found.
    auto add = [&partners](Package* other) {
        if (std::find(partners.begin(), partners.end(), other) == partners.end())
            partners.push_back(other);
    };
    const SharedFiles shared(fileOwners());
    for (Package* package : getPackages()) {
        Progress::checkTermination();
        partners.clear();
        for (const auto& conflict : package->getConflicts()) {
            for (const auto& provide : providesOf(*conflict)) {
                // rpm ignores a package's conflict with what it provides itself, and so do we.
                if (provide->getMaster() != package && conflict->matches(provide.get()))
                    add(owner(*provide));
            }
        }
        // A file no other package has can only meet the package's own entries, which never conflict.
        const auto own = shared.filesOf(package);
        for (const SharedFiles::File* file = own.first; file != own.second; ++file) {
            // Directories never give a file conflict.
            if (DependencyFile::fileType(file->mode) == DependencyFile::DIRECTORY)
                continue;
            shared.visitSamePath(*file, [&](const SharedFiles::File& candidate) {
                Package* other = const_cast<Package*>(candidate.master);
                // Another package of the same name is no file-conflict partner when it has the
                // same arch or an equal version.
                if (other->getName() == package->getName() &&
                    (sameArch(other, package) || equalVersions(other, package)))
                    return;
                // Already a partner, through an explicit conflict or an earlier file.
                if (std::find(partners.begin(), partners.end(), other) != partners.end())
                    return;
                if (file->sameContent(candidate))
                    return;
                Log::stream(3, true) << "Warning: packages conflict by files detected: package " << *package
                                     << "\n  conflict with package " << *other << "\n  both have file "
                                     << file->path << " with different md5 sum.";
                partners.push_back(other);
            });
        }
        // Pairs run from the package to what it conflicts with; the reverse tables answer
        // getConflictedBy.
        for (Package* other : partners)
            relations->add(package, other);
    }
    relations->seal();
    conflictCache.data = relations;
    conflictCache.stale = false;
    return *relations;
}

Repository::packages_t Repository::getConflicts(const Package* package) const {
    return conflicts().partnersOf(package, false);
}

Repository::packages_t Repository::getConflictedBy(const Package* package) const {
    return conflicts().partnersOf(package, true);
}

bool Repository::isConflicting(const Package* package, const Package* other) const {
    return conflicts().has(package, other);
}

void Repository::obsoletesPass(const Package* package,
                               const std::function<void(Package*, Package*)>& pair) const {
    // As rpm does: an obsoletes entry names packages, never capabilities that others provide.
    for (const auto& obsolete : package->getObsoletes()) {
        const DependencyLogical* logical = obsolete->asLogical();
        // Entries without a logical form, and entries naming the package itself, are skipped; the
        // other packages of that name are matched against their self provide, so a version range
        // narrows them.
        if (!logical || logical->getPooledName() == package->getName())
            continue;
        for (Package* other : nameIndex().byName.find(logical->getPooledName().c_str()))
            if (obsolete->matches(other->getSelfProvide().get()))
                pair(const_cast<Package*>(package), other);
    }
}

const Repository::Relations& Repository::obsoletes() const {
    if (!obsoleteCache.stale)
        return *obsoleteCache.data;
    Log::stream(2, true) << "(regen obsoletes cache) ";
    providesIndex();
    auto relations = std::make_shared<Relations>(packageNumbers(), true);
    for (Package* package : getPackages()) {
        Progress::checkTermination();
        obsoletesPass(package, [&relations](Package* a, Package* b) { relations->add(a, b); });
    }
    relations->seal();
    obsoleteCache.data = relations;
    obsoleteCache.stale = false;
    // The rebuild took every listed remover in.
    removerObsoletes.clear();
    return *relations;
}

Repository::packages_t Repository::getObsoletes(const Package* package) const {
    packages_t result = obsoletes().partnersOf(package, false);
    // Remover pairs made since the last rebuild follow the sealed partners.
    for (const auto& pair : removerObsoletes)
        if (pair.first == package)
            result.push_back(pair.second);
    return result;
}

Repository::packages_t Repository::getObsoleters(const Package* package) const {
    packages_t result = obsoletes().partnersOf(package, true);
    // Reverse side of the remover pairs, also after the sealed partners.
    for (const auto& pair : removerObsoletes)
        if (pair.second == package)
            result.push_back(pair.first);
    return result;
}

void Repository::downloadPackages(const std::vector<const Package*>& packages, PackagesProgress* progress) {
    auto remote = [](const Package* package) {
        return package->getSource() && package->getSource()->isRemote();
    };
    // The stage counts only packages with a remote source, while every package advances the
    // progress once.
    Progress::stage(3, static_cast<uint32_t>(std::count_if(packages.begin(), packages.end(), remote)));
    if (progress)
        progress->set_started();
    for (const Package* package : packages) {
        Progress::checkTermination();
        if (remote(package)) {
            Progress::step("download", Messages().getMessage("download_file") +
                                           utf8::one_line_text(package->getName().str()));
            package->getSource()->downloadPackage(const_cast<Package*>(package));
        }
        // A package that needs no download is at hand as well.
        if (progress)
            progress->set_progress(1, package->getName().str());
    }
}
