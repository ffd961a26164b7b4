/*
 * Interns texts: each distinct text is copied once into arena memory that is never freed, with its
 * length stored just before the characters. A hash table of those copies finds an existing copy by
 * content. All interning goes through one mutex-guarded pool, so equal texts from any thread get
 * the same pointer. view reads the stored length back instead of scanning for the terminator, so
 * embedded null characters survive.
 */
#include "common/packages/PooledString.h"

#include "common/packages/HugePageArena.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

namespace {

// Interned texts live in chunks that are never given back, each after its length in 4 bytes; a
// text that does not fit in a chunk of its own gets a block of its own.
class StringArena {
public:
    // A length above UINT32_MAX cannot be stored in the 4-byte prefix and is refused with
    // bad_alloc.
    const char* copy(const char* text, size_t length) {
        if (length > UINT32_MAX)
            throw std::bad_alloc();
        // The 4 length bytes, the text and its terminator, rounded up to a multiple of 4 so
        // offsets within a chunk stay multiples of 4; for example, length 5 needs 4+5+1=10,
        // rounded to 12.
        const size_t needed = (sizeof(uint32_t) + length + 1 + 3) & ~size_t(3);
        char* target;
        if (needed > chunk_size) {
            target = take(needed);
        } else {
            // A small text that does not fit in what is left starts a new chunk, and the old
            // chunk's tail stays unused.
            if (left < needed) {
                current = take(chunk_size);
                left = chunk_size;
            }
            target = current;
            current += needed;
            left -= needed;
        }
        const auto stored = static_cast<uint32_t>(length);
        memcpy(target, &stored, sizeof stored);
        target += sizeof stored;
        memcpy(target, text, length);
        target[length] = '\0';
        return target;
    }

    // Only valid for pointers returned by copy, since it reads the 4 bytes in front of them.
    static std::string_view textOf(const char* copied) {
        uint32_t length;
        memcpy(&length, copied - sizeof length, sizeof length);
        return std::string_view(copied, length);
    }

private:
    static constexpr size_t chunk_size = 0x10000;

    static char* take(size_t size) { return static_cast<char*>(HugePageArena::take(size)); }

    char* current = nullptr;
    size_t left = 0;
};

// The interned copies by text: an open-addressed table of the copies' addresses, at most 3/4 full.
class TextTable {
public:
    // Slot counts stay powers of two, which home and next rely on to mask indexes.
    TextTable() : slots(1024, nullptr) {}

    // An empty slot ends the probe and gives null; since insert grows the table before it passes
    // 3/4 full, an empty slot is always reached.
    const char* find(std::string_view text) const {
        for (size_t at = home(text);; at = next(at)) {
            if (!slots[at] || StringArena::textOf(slots[at]) == text)
                return slots[at];
        }
    }
    // Checks before placing: the 769th text in 1024 slots gives 769*4 > 1024*3, so the table
    // doubles first.
    void insert(const char* copied) {
        if ((used + 1) * 4 > slots.size() * 3)
            grow();
        place(copied);
        ++used;
    }

private:
    size_t home(std::string_view text) const {
        return std::hash<std::string_view>()(text) & (slots.size() - 1);
    }
    size_t next(size_t at) const { return (at + 1) & (slots.size() - 1); }
    void place(const char* copied) {
        size_t at = home(StringArena::textOf(copied));
        while (slots[at])
            at = next(at);
        slots[at] = copied;
    }
    // Re-places every copy by the hash of its text in the doubled table; used is unchanged.
    void grow() {
        std::vector<const char*> old(slots.size() * 2, nullptr);
        old.swap(slots);
        for (const char* copied : old)
            if (copied)
                place(copied);
    }

    std::vector<const char*> slots;
    size_t used = 0;
};

struct Pool {
    std::mutex lock;
    StringArena arena;
    TextTable texts;
};

// Never destroyed: handles stay valid while static objects are torn down at exit.
Pool& pool() {
    // A function-local static is built on first use, so static initialisers in other files can
    // already intern texts.
    static Pool* instance = new Pool;
    return *instance;
}

} // namespace

// The empty text is interned once, and its pointer is reused for every default handle.
PooledString::PooledString() {
    static const char* const empty = intern("", 0);
    text = empty;
}

PooledString::PooledString(const char* text) : text(intern(text ? text : "", text ? strlen(text) : 0)) {}

PooledString::PooledString(const std::string& text) : text(intern(text.data(), text.size())) {}

PooledString::PooledString(std::string_view text) : text(intern(text.data(), text.size())) {}

// The lookup and the insert happen under the same lock, so two threads interning the same new text
// cannot both copy it.
const char* PooledString::intern(const char* text, size_t length) {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    if (const char* found = p.texts.find(std::string_view(text, length)))
        return found;
    const char* stored = p.arena.copy(text, length);
    p.texts.insert(stored);
    return stored;
}

std::string_view PooledString::view() const {
    return StringArena::textOf(text);
}

std::ostream& operator<<(std::ostream& out, const PooledString& text) {
    return out << text.c_str();
}
