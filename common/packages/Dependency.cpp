/*
 * The part shared by all dependency entries: dispatch by kind to the file or logical class, two
 * reference counts, and each entry's provides. All strong references together hold one weak
 * reference. When the last strong one goes, the provides are dropped and that weak reference is
 * released. The entry is deleted when its weak count reaches zero. Provides are held weakly in one
 * tagged word: zero, a single pointer, or a pooled ProviderList with the low bit set.
 */
#include "common/packages/Dependency.h"

#include "common/packages/DependencyFile.h"
#include "common/packages/DependencyLogical.h"
#include "common/packages/Package.h"
#include "common/packages/SlotPool.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

// Never freed: entries made without a package point at it for the life of the process.
Package* dummyMaster() {
    // A function-local static is set up once even when entries are made from several threads.
    static Package* instance = [] {
        auto dummy = std::make_unique<Package>("dummy_masterpackage_for_dependency", "1.2.3");
        dummy->setType('d');
        return dummy.release();
    }();
    return instance;
}

// The largest room a 32-bit count can reach by doubling.
constexpr uint32_t max_providers = UINT32_MAX / 2 + 1;

// The room of a list of `count` providers: the count itself up to four, then the next power of
// two, so that the room need not be stored.
uint32_t roomFor(uint32_t count) {
    // Example: 3 gives room 3, 5 gives 8, and 9 gives 16. Because room follows from count alone, a
    // list of up to four is always full and grows one at a time.
    if (count <= 4)
        return count;
    uint32_t room = 8;
    while (room < count)
        room *= 2;
    return room;
}

constexpr uintptr_t list_bit = 1;

} // namespace

// Two or more weak references to provides: the count, then the provides, in one block.
class Dependency::ProviderList {
public:
    // A list of `count` provides, which the caller sets.
    static ProviderList* make(uint32_t count) {
        // The block is sized by roomFor, not by count, so push can fill the spare room later.
        void* block = pooled::take(bytesFor(roomFor(count)));
        return new (block) ProviderList(count);
    }
    // Releases the provides, then the block.
    static void free(ProviderList* list) {
        for (uint32_t i = 0; i < list->count; ++i)
            list->items()[i]->releaseWeak();
        pooled::give(list, bytesFor(roomFor(list->count)));
    }

    uint32_t size() const { return count; }
    const Dependency*& at(size_t index) { return items()[index]; }
    const Dependency* at(size_t index) const { return items()[index]; }
    // Appends in place; false when the room is used up.
    bool push(const Dependency* provide) {
        // A list is full exactly when its count equals its room, such as 2 of 2 or 8 of 8.
        if (count == roomFor(count))
            return false;
        items()[count++] = provide;
        return true;
    }
    // The list moved into a block with room for one more provide, which is appended.
    static ProviderList* grow(ProviderList* list, const Dependency* provide) {
        // The provides move across without touching their weak counts; only the old block is given
        // back.
        ProviderList* grown = make(list->count + 1);
        std::copy(list->items(), list->items() + list->count, grown->items());
        grown->items()[list->count] = provide;
        pooled::give(list, bytesFor(roomFor(list->count)));
        return grown;
    }

private:
    explicit ProviderList(uint32_t count) : count(count) {}
    static size_t bytesFor(uint32_t room) { return sizeof(ProviderList) + room * sizeof(const Dependency*); }
    const Dependency** items() { return reinterpret_cast<const Dependency**>(this + 1); }
    const Dependency* const* items() const { return reinterpret_cast<const Dependency* const*>(this + 1); }

    // A word, so that the provides after it stay aligned.
    size_t count;
};

// A null master is replaced with the shared dummy package, so master is never null.
Dependency::Dependency(kind_t kind, const Package* master)
    : master(master ? master : dummyMaster()), kind(kind) {}

Dependency::~Dependency() {
    clearProviders();
}

// Any kind other than FILE_ENTRY is treated as a logical entry.
template <class Call> decltype(auto) Dependency::asOwnClass(Call&& call) const {
    if (kind == FILE_ENTRY)
        return call(static_cast<const DependencyFile&>(*this));
    return call(static_cast<const DependencyLogical&>(*this));
}

std::string Dependency::getName() const {
    return asOwnClass([](const auto& entry) { return entry.getName(); });
}

bool Dependency::matches(const Dependency* other) const {
    return asOwnClass([other](const auto& entry) { return entry.matches(other); });
}

uint64_t Dependency::hash() const {
    return asOwnClass([](const auto& entry) { return entry.hash(); });
}

bool Dependency::sameName(const Dependency* other) const {
    return asOwnClass([other](const auto& entry) { return entry.sameName(other); });
}

bool Dependency::equals(const Dependency* other) const {
    return asOwnClass([other](const auto& entry) { return entry.equals(other); });
}

dependency_ptr Dependency::clone() const {
    return asOwnClass([](const auto& entry) { return entry.clone(); });
}

std::ostream& Dependency::print(std::ostream& out) const {
    return asOwnClass([&out](const auto& entry) -> std::ostream& { return entry.print(out); });
}

const DependencyLogical* Dependency::asLogical() const {
    return kind == LOGICAL_ENTRY ? static_cast<const DependencyLogical*>(this) : nullptr;
}

const DependencyFile* Dependency::asFile() const {
    return kind == FILE_ENTRY ? static_cast<const DependencyFile*>(this) : nullptr;
}

bool Dependency::retainStrongIfAlive() const {
    // Never revives an entry: the exchange only goes ahead from a nonzero count, so a count at
    // zero stays there.
    uint32_t count = strongCount.load(std::memory_order_relaxed);
    while (count != 0)
        if (strongCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel,
                                              std::memory_order_relaxed))
            return true;
    return false;
}

void Dependency::releaseStrong() const {
    if (strongCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // The provides are dropped before the weak release because that release may delete this entry.
    const_cast<Dependency*>(this)->clearProviders();
    releaseWeak();
}

void Dependency::retainWeak() const {
    uint16_t count = weakCount.load(std::memory_order_relaxed);
    // UINT16_MAX is sticky. The count stops there and releaseWeak never lowers it, so such an
    // entry is never deleted.
    while (count != UINT16_MAX &&
           !weakCount.compare_exchange_weak(count, count + 1, std::memory_order_relaxed))
        ;
}

void Dependency::releaseWeak() const {
    uint16_t count = weakCount.load(std::memory_order_relaxed);
    do {
        if (count == UINT16_MAX)
            return;
    } while (!weakCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                              std::memory_order_relaxed));
    // `count` holds the value before the decrement, so 1 means this was the last weak reference.
    // Deletion goes through the concrete class that the kind names.
    if (count == 1)
        asOwnClass([](const auto& entry) { delete &entry; });
}

void Dependency::addProvider(const dependency_ptr& provide) {
    const Dependency* added = provide.get();
    const uint32_t count = static_cast<uint32_t>(getProviderCount());
    // Refused at 2^31, where roomFor could no longer double.
    if (count == max_providers)
        throw std::length_error("too many providers");
    // Each listed provide holds one weak reference, given back by clearProviders or
    // ProviderList::free.
    added->retainWeak();
    if (count == 0) {
        providers = reinterpret_cast<uintptr_t>(added);
    } else if (count == 1) {
        // Going from one provide to two moves the single pointer into a new list. The low-bit tag
        // means both kinds of pointer must have that bit clear.
        ProviderList* list = ProviderList::make(2);
        list->at(0) = reinterpret_cast<const Dependency*>(providers);
        list->at(1) = added;
        providers = reinterpret_cast<uintptr_t>(list) | list_bit;
    } else {
        auto* list = reinterpret_cast<ProviderList*>(providers & ~list_bit);
        if (!list->push(added))
            providers = reinterpret_cast<uintptr_t>(ProviderList::grow(list, added)) | list_bit;
    }
}

void Dependency::setProviders(const std::vector<dependency_ptr>& provides) {
    // Checked before clearing, so a refused call leaves the old provides in place.
    if (provides.size() > max_providers)
        throw std::length_error("too many providers");
    clearProviders();
    for (const dependency_ptr& provide : provides)
        provide->retainWeak();
    if (provides.size() == 1) {
        providers = reinterpret_cast<uintptr_t>(provides.front().get());
    } else if (provides.size() > 1) {
        ProviderList* list = ProviderList::make(static_cast<uint32_t>(provides.size()));
        for (size_t i = 0; i < provides.size(); ++i)
            list->at(i) = provides[i].get();
        providers = reinterpret_cast<uintptr_t>(list) | list_bit;
    }
}

void Dependency::clearProviders() {
    // The word is zeroed before anything is released, so the entry already reads as having no
    // provides.
    const uintptr_t old = std::exchange(providers, 0);
    if (old & list_bit)
        ProviderList::free(reinterpret_cast<ProviderList*>(old & ~list_bit));
    else if (old)
        reinterpret_cast<const Dependency*>(old)->releaseWeak();
}

size_t Dependency::getProviderCount() const {
    if (providers & list_bit)
        return reinterpret_cast<const ProviderList*>(providers & ~list_bit)->size();
    return providers ? 1 : 0;
}

dependency_ptr Dependency::getProvider(size_t index) const {
    const Dependency* provide = nullptr;
    if (providers & list_bit) {
        const auto* list = reinterpret_cast<const ProviderList*>(providers & ~list_bit);
        if (index < list->size())
            provide = list->at(index);
    } else if (index == 0) {
        provide = reinterpret_cast<const Dependency*>(providers);
    }
    // The list holds only weak references, so the result comes through lockIfAlive. An index out
    // of range passes null.
    return dependency_ptr::lockIfAlive(const_cast<Dependency*>(provide));
}

bool Dependency::matchesPackage(const Package* package) const {
    // The provides the package lists for this entry are tried first, then the package's own
    // self-provide.
    for (const dependency_ptr& provide : package->getProvidesFor(*this))
        if (matches(provide.get()))
            return true;
    return matches(package->getSelfProvide().get());
}

std::ostream& operator<<(std::ostream& out, const Dependency& dependency) {
    return dependency.print(out);
}

bool isIgnoredRequirement(const char* text) {
    // Null text is not ignored. The 7 is the length of `rpmlib(`.
    return text && strncmp(text, "rpmlib(", 7) == 0;
}
