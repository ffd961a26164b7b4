#include "common/packages/Dependency.h"

#include "common/packages/Package.h"
#include "common/packages/SlotPool.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// Never freed: entries made without a package point at it for the life of the process.
Package* dummyMaster() {
    static Package* instance = [] {
        auto dummy = std::make_unique<Package>("dummy_masterpackage_for_dependency", "1.2.3");
        dummy->setType('d');
        return dummy.release();
    }();
    return instance;
}

using provider_t = std::weak_ptr<Dependency>;

// The largest room a 32-bit count can reach by doubling.
constexpr uint32_t max_providers = UINT32_MAX / 2 + 1;

// Most requirements have one to four providers: their arrays come from the pools of those sizes.
template <size_t Room> using ProviderPool = SlotPool<Room * sizeof(provider_t), false>;

// Calls `use` with the pool of arrays of `room` providers; false when no pool serves that room.
template <class Use> bool withPool(uint32_t room, Use use) {
    switch (room) {
    case 1:
        return use(ProviderPool<1>::instance()), true;
    case 2:
        return use(ProviderPool<2>::instance()), true;
    case 3:
        return use(ProviderPool<3>::instance()), true;
    case 4:
        return use(ProviderPool<4>::instance()), true;
    default:
        return false;
    }
}

provider_t* makeArray(uint32_t room) {
    void* taken = nullptr;
    if (!withPool(room, [&taken](auto& pool) { taken = pool.take(); }))
        taken = ::operator new(room * sizeof(provider_t));
    auto* array = static_cast<provider_t*>(taken);
    std::uninitialized_value_construct_n(array, room);
    return array;
}

void freeArray(provider_t* array, uint32_t room) {
    if (!array)
        return;
    std::destroy_n(array, room);
    if (!withPool(room, [array](auto& pool) { pool.give(array); }))
        ::operator delete(array);
}

} // namespace

Dependency::Dependency(kind_t kind, const Package* master)
    : master(master ? master : dummyMaster()), kind(kind) {}

Dependency::~Dependency() {
    freeArray(providers, roomFor(providerCount));
}

uint32_t Dependency::roomFor(uint32_t count) {
    if (count <= 4)
        return count;
    uint32_t room = 8;
    while (room < count)
        room *= 2;
    return room;
}

void Dependency::addProvider(const std::shared_ptr<Dependency>& provide) {
    const uint32_t room = roomFor(providerCount);
    if (providerCount == room) {
        if (providerCount == max_providers)
            throw std::length_error("too many providers");
        provider_t* grown = makeArray(roomFor(providerCount + 1));
        std::move(providers, providers + providerCount, grown);
        freeArray(providers, room);
        providers = grown;
    }
    providers[providerCount++] = provide;
}

void Dependency::setProviders(const std::vector<std::shared_ptr<Dependency>>& provides) {
    if (provides.size() > max_providers)
        throw std::length_error("too many providers");
    clearProviders();
    const auto count = static_cast<uint32_t>(provides.size());
    if (count == 0)
        return;
    providers = makeArray(roomFor(count));
    std::copy(provides.begin(), provides.end(), providers);
    providerCount = count;
}

void Dependency::clearProviders() {
    freeArray(providers, roomFor(providerCount));
    providers = nullptr;
    providerCount = 0;
}

std::shared_ptr<Dependency> Dependency::getProvider(size_t index) const {
    if (index >= providerCount)
        return {};
    return providers[index].lock();
}

bool Dependency::matchesPackage(const Package* package) const {
    for (const std::shared_ptr<Dependency>& provide : package->getProvidesFor(*this))
        if (matches(provide.get()))
            return true;
    return matches(package->getSelfProvide().get());
}

std::ostream& operator<<(std::ostream& out, const Dependency& dependency) {
    return dependency.print(out);
}

bool isIgnoredRequirement(const char* text) {
    return text && strncmp(text, "rpmlib(", 7) == 0;
}
