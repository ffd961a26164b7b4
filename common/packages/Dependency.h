#pragma once

#include "common/packages/DependencyPtr.h"
#include "common/packages/SlotPool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class Dependency;
class DependencyFile;
class DependencyLogical;
class Package;

using dependency_ptr = DependencyPtr<Dependency>;

// One entry of a package's requires, provides, conflicts or obsoletes list: a capability
// (DependencyLogical) or a file (DependencyFile). Entries are shared between lists and packages
// through DependencyPtr; the lists of providers hold weak references.
//
// Entries made with new come from slot pools of their size. An entry is gone when its last shared
// reference is; its memory stays while weak references to it remain, so that they can tell.
//
// The operations below answer for the entry's own class, which its kind tells: an archive has
// hundreds of thousands of entries, and a table of virtual functions would take a word in each.
class Dependency : public SlotPooled {
public:
    enum kind_t : unsigned char { LOGICAL_ENTRY, FILE_ENTRY };

    Dependency(const Dependency&) = delete;
    Dependency& operator=(const Dependency&) = delete;

    std::string getName() const;
    bool matches(const DependencyPtr<const Dependency>& other) const { return matches(other.get()); }
    // Whether this entry and the other one can be satisfied together.
    bool matches(const Dependency* other) const;
    uint64_t hash() const;
    bool sameName(const DependencyPtr<const Dependency>& other) const { return sameName(other.get()); }
    bool sameName(const Dependency* other) const;
    bool equals(const Dependency* other) const;
    dependency_ptr clone() const;
    std::ostream& print(std::ostream& out) const;

    // Null when the entry is of the other kind.
    const DependencyLogical* asLogical() const;
    const DependencyFile* asFile() const;

    // Provides found to satisfy this requirement; filled by the repository.
    void addProvider(const dependency_ptr& provide);
    // The list replaced by these provides, in their order.
    void setProviders(const std::vector<dependency_ptr>& provides);
    void clearProviders();
    // Empty past the end or when the provide is gone.
    dependency_ptr getProvider(size_t index) const;
    size_t getProviderCount() const;

    // Against the package's provides in order, then its own provide.
    bool matchesPackage(const Package* package) const;

    // Never null: entries made without a package belong to a shared dummy package.
    const Package* getMaster() const { return master; }
    kind_t getKind() const { return kind; }

protected:
    Dependency(kind_t kind, const Package* master);
    // Only as part of an entry of one of the two classes.
    ~Dependency();

private:
    template <class> friend class DependencyPtr;
    class ProviderList;

    void retainStrong() const { strongCount.fetch_add(1, std::memory_order_relaxed); }
    bool retainStrongIfAlive() const;
    // The last one makes the entry gone: its providers are dropped, its memory waits for the weak
    // references.
    void releaseStrong() const;
    void retainWeak() const;
    void releaseWeak() const;
    // Calls `call` with the entry as its own class.
    template <class Call> decltype(auto) asOwnClass(Call&& call) const;

    // Most entries are never linked, and most linked ones have one provider: null for none, the
    // provide itself for one, else a ProviderList with its low bit set.
    uintptr_t providers = 0;
    const Package* master;
    mutable std::atomic<uint32_t> strongCount{0};
    // One for all the shared references together, and one per weak reference; a count that reaches
    // its largest value stays there, and the memory is then never given back.
    mutable std::atomic<uint16_t> weakCount{1};
    kind_t kind;
};

std::ostream& operator<<(std::ostream& out, const Dependency& dependency);

// Requirements on rpm's own features are never stored nor reported as unresolved.
bool isIgnoredRequirement(const char* text);
inline bool isIgnoredRequirement(const std::string& text) {
    return isIgnoredRequirement(text.c_str());
}
