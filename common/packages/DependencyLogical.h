#pragma once

#include "common/packages/Dependency.h"
#include "common/packages/PooledString.h"
#include "common/packages/Version.h"

#include <memory>
#include <string>

// A capability: a name with an optional relation and version ("name", "name >= 1.2-3").
class DependencyLogical : public Dependency {
public:
    enum relation_t {
        REL_NONE = 0,
        REL_EQUAL = 1,
        REL_LESS = 2,
        REL_LESS_EQUAL = 3,
        REL_GREATER_EQUAL = 4,
        REL_GREATER = 5
    };

    // An empty text is logged and raises an internal error. Text that does not end in an operator
    // and a version is a plain name, spaces and all.
    DependencyLogical(const std::string& text, const Package* master);
    ~DependencyLogical() = default;

    // The same, shared.
    static DependencyPtr<DependencyLogical> create(const std::string& text, const Package* master);

    using Dependency::matches;
    using Dependency::sameName;

    std::string getName() const { return name.str(); }
    // RPM range overlap: whether some version satisfies both entries.
    bool matches(const Dependency* other) const;
    uint64_t hash() const;
    bool sameName(const Dependency* other) const;
    bool equals(const Dependency* other) const;
    dependency_ptr clone() const;
    std::ostream& print(std::ostream& out) const;

    PooledString getPooledName() const { return name; }
    int getRelation() const { return relation; }
    // Null when the entry has no version.
    const Version* getVersion() const { return version; }

private:
    struct clone_tag {};

public:
    // For clone(): the same master, name, relation and version.
    DependencyLogical(const DependencyLogical& other, clone_tag);

private:
    // First, so that it fills the room the base class leaves at its end.
    uint8_t relation = REL_NONE;
    // Shared by the entries with the same version text; never freed.
    const Version* version = nullptr;
    PooledString name;
};
