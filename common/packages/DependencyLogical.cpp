/*
 * Parses capability text into a pooled name, a relation and a shared Version, and answers the
 * Dependency operations for capabilities. The constructor scans back from the end of the text for
 * a version and an operator word, and falls back to the whole text as the name. Versions are
 * interned by text in a process-wide map guarded by a mutex. matches decides whether two ranges on
 * the same name overlap, while equals requires the same relation and an equal version.
 */
#include "common/packages/DependencyLogical.h"

#include "common/packages/Package.h"
#include "common/packages/PointerMap.h"
#include "common/runtime/Log.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"

#include <mutex>

namespace {

// The table is indexed by relation_t; print never uses the empty text for REL_NONE.
const char* const relation_texts[] = {"", " = ", " < ", " <= ", " >= ", " > "};

bool isOperator(char c) {
    return c == '<' || c == '=' || c == '>';
}

// Only the first character and the length count. A single '<' or '>' is strict, two characters
// starting with one of them are inclusive, and anything else, such as "=" or "==", means equal.
int relationOf(const std::string& op) {
    if (op.size() == 1) {
        switch (op[0]) {
        case '<':
            return DependencyLogical::REL_LESS;
        case '>':
            return DependencyLogical::REL_GREATER;
        default:
            return DependencyLogical::REL_EQUAL;
        }
    }
    switch (op[0]) {
    case '<':
        return DependencyLogical::REL_LESS_EQUAL;
    case '>':
        return DependencyLogical::REL_GREATER_EQUAL;
    default:
        return DependencyLogical::REL_EQUAL;
    }
}

bool isLess(int relation) {
    return relation == DependencyLogical::REL_LESS || relation == DependencyLogical::REL_LESS_EQUAL;
}
bool isGreater(int relation) {
    return relation == DependencyLogical::REL_GREATER || relation == DependencyLogical::REL_GREATER_EQUAL;
}
bool includesEqual(int relation) {
    return relation == DependencyLogical::REL_EQUAL || relation == DependencyLogical::REL_LESS_EQUAL ||
           relation == DependencyLogical::REL_GREATER_EQUAL;
}

// Entries share their versions by text: a version is never changed once made, and never freed.
const Version* sharedVersion(const std::string& text) {
    static std::mutex lock;
    static auto* versions = new PointerMap<char, const Version*>;
    // The text is pooled before the lock is taken, so the map's key outlives this call's string.
    // The Version is then made under the lock, so two threads with the same text get one Version.
    const char* key = PooledString(text).c_str();
    std::lock_guard<std::mutex> hold(lock);
    const Version*& shared = (*versions)[key];
    if (!shared)
        shared = new Version(text);
    return shared;
}

uint64_t rotateRight(uint64_t p, int bits) {
    return (p >> bits) | (p << (64 - bits));
}

} // namespace

DependencyLogical::DependencyLogical(const std::string& text, const Package* master)
    : Dependency(LOGICAL_ENTRY, master) {
    const size_t n = text.size();
    if (n == 0) {
        {
            Log::stream log(0, true);
            log << "Error: empty data for dependency of package ";
            if (master)
                log << static_cast<const void*>(master) << " " << *master;
            else
                log << "0";
        }
        throw internal_error("common/DependencyLogical", 30);
    }

    // "name op version": the version follows the last space and the operator the word before it.
    size_t i = text.find_last_of(' ');
    // With no space, or only a leading one, there is no "op version" tail.
    if (i == std::string::npos || i == 0) {
        name = PooledString(text);
        return;
    }
    // For example, in "foo >= 1.2-3" the last space comes before "1.2-3", i stops on '=', j on the
    // space before ">=", and k on the last 'o'. That gives the name "foo", the operator ">=" and
    // the version "1.2-3".
    const size_t version_start = i + 1;
    while (i > 0 && text[i] == ' ')
        --i;
    if (!isOperator(text[i])) {
        name = PooledString(text);
        return;
    }
    size_t j = i;
    while (j > 0 && text[j] != ' ')
        --j;
    // This holds only when the operator word starts the text, as in "> 1.0", which then becomes a
    // plain name.
    if (j == i) {
        name = PooledString(text);
        return;
    }
    size_t k = j;
    while (k > 0 && text[k] == ' ')
        --k;
    name = PooledString(text.substr(0, k + 1));
    relation = static_cast<uint8_t>(relationOf(text.substr(j + 1, i - j)));
    version = sharedVersion(text.substr(version_start));
}

DependencyLogical::DependencyLogical(const DependencyLogical& other, clone_tag)
    : Dependency(LOGICAL_ENTRY, other.getMaster()), relation(other.relation), version(other.version),
      name(other.name) {}

DependencyPtr<DependencyLogical> DependencyLogical::create(const std::string& text, const Package* master) {
    return DependencyPtr<DependencyLogical>::share(new DependencyLogical(text, master));
}

bool DependencyLogical::matches(const Dependency* other) const {
    if (other->getKind() != LOGICAL_ENTRY)
        return false;
    const auto* b = static_cast<const DependencyLogical*>(other);
    if (b->name != name)
        return false;
    // Two bare names match, and so do entries of which either has no version.
    if ((relation == REL_NONE && b->relation == REL_NONE) || !version || !b->version)
        return true;

    // Unlike Version::compare, an epoch on one side only is compared against 0, and a release
    // on one side only does not count.
    int cmp;
    if (version->hasEpoch && b->version->hasEpoch) {
        cmp = version->cmpEpoch(*b->version);
    } else {
        uint64_t mine = version->hasEpoch ? static_cast<uint64_t>(version->epoch) : 0;
        uint64_t theirs = b->version->hasEpoch ? static_cast<uint64_t>(b->version->epoch) : 0;
        cmp = (mine > theirs) - (mine < theirs);
    }
    if (cmp == 0)
        cmp = version->cmpVersion(*b->version);
    if (cmp == 0 && !version->release.empty() && !b->version->release.empty())
        cmp = version->cmpRelease(*b->version);

    // cmp > 0 means this version is above the other one. "= 2" against ">= 1" overlaps through the
    // other's greater relation, and "= 2" against "< 1" does not.
    if (cmp > 0)
        return isLess(relation) || isGreater(b->relation);
    if (cmp < 0)
        return isGreater(relation) || isLess(b->relation);
    // Equal versions overlap when both relations include equality or both point the same way: "<
    // 1" with "<= 1" does, "< 1" with "> 1" does not.
    return (includesEqual(relation) && includesEqual(b->relation)) ||
           (isLess(relation) && isLess(b->relation)) || (isGreater(relation) && isGreater(b->relation));
}

// Only the name is hashed, so entries that sameName or matches accept hash alike as long as equal
// pooled names share an address.
uint64_t DependencyLogical::hash() const {
    return rotateRight(name.address(), 11) * 5;
}

bool DependencyLogical::sameName(const Dependency* other) const {
    return other->getKind() == LOGICAL_ENTRY && static_cast<const DependencyLogical*>(other)->name == name;
}

bool DependencyLogical::equals(const Dependency* other) const {
    if (!sameName(other))
        return false;
    const auto* b = static_cast<const DependencyLogical*>(other);
    if (b->relation != relation)
        return false;
    // A versioned entry never equals an unversioned one.
    if (!version || !b->version)
        return !version && !b->version;
    return *version == *b->version;
}

dependency_ptr DependencyLogical::clone() const {
    return DependencyPtr<DependencyLogical>::share(new DependencyLogical(*this, clone_tag()));
}

std::ostream& DependencyLogical::print(std::ostream& out) const {
    out << utf8::one_line_text(name.str());
    if (version) {
        // A versioned entry prints with its operator text, and a relation outside the table raises
        // rather than index past it.
        if (relation <= REL_NONE || relation > REL_GREATER)
            throw internal_error("common/DependencyLogical", 288);
        out << relation_texts[relation];
        version->print(out);
    }
    return out;
}
