#include "common/packages/Dependency.h"

#include "common/packages/Package.h"

#include <algorithm>
#include <cstring>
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

} // namespace

Dependency::Dependency(kind_t kind, const Package* master)
    : master(master ? master : dummyMaster()), kind(kind) {}

void Dependency::addProvider(const std::shared_ptr<Dependency>& provide) {
    if (providerCount == providerRoom)
        reserveProviders(providerRoom ? size_t(providerRoom) * 2 : 1);
    providers[providerCount++] = provide;
}

void Dependency::clearProviders() {
    providers.reset();
    providerCount = providerRoom = 0;
}

void Dependency::reserveProviders(size_t count) {
    if (count <= providerRoom)
        return;
    if (count > UINT32_MAX)
        throw std::length_error("too many providers");
    auto room = std::make_unique<std::weak_ptr<Dependency>[]>(count);
    std::move(providers.get(), providers.get() + providerCount, room.get());
    providers = std::move(room);
    providerRoom = static_cast<uint32_t>(count);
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
