#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <type_traits>
#include <utility>

// A shared reference to a dependency entry (Dependency or a class derived from it). The counts live
// in the entry, so that the hundreds of thousands of entries of package lists need no control block
// of their own and a list slot is one pointer. Entries are made with their classes' create().
template <class T> class DependencyPtr {
public:
    using element_type = T;

    DependencyPtr() = default;
    DependencyPtr(std::nullptr_t) {}
    DependencyPtr(const DependencyPtr& other) : entry(other.entry) { retain(); }
    DependencyPtr(DependencyPtr&& other) noexcept : entry(std::exchange(other.entry, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    DependencyPtr(const DependencyPtr<U>& other) : entry(other.get()) {
        retain();
    }
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    DependencyPtr(DependencyPtr<U>&& other) noexcept : entry(std::exchange(other.entry, nullptr)) {}
    ~DependencyPtr() {
        if (entry)
            entry->releaseStrong();
    }

    DependencyPtr& operator=(DependencyPtr other) noexcept {
        std::swap(entry, other.entry);
        return *this;
    }

    // A reference to an entry that other references keep alive, or to one just made with new, which
    // has none yet.
    static DependencyPtr share(T* shared) {
        DependencyPtr taken;
        taken.entry = shared;
        taken.retain();
        return taken;
    }
    // A new reference to an entry another reference keeps alive, or empty when none does any more;
    // the entry's memory must still be held (by a weak count).
    static DependencyPtr lockIfAlive(T* held) {
        DependencyPtr locked;
        if (held && held->retainStrongIfAlive())
            locked.entry = held;
        return locked;
    }

    T* get() const { return entry; }
    T& operator*() const { return *entry; }
    T* operator->() const { return entry; }
    explicit operator bool() const { return entry != nullptr; }
    void reset() { DependencyPtr().swap(*this); }
    void swap(DependencyPtr& other) noexcept { std::swap(entry, other.entry); }

private:
    template <class> friend class DependencyPtr;

    void retain() const {
        if (entry)
            entry->retainStrong();
    }

    T* entry = nullptr;
};

template <class T, class U> bool operator==(const DependencyPtr<T>& a, const DependencyPtr<U>& b) {
    return a.get() == b.get();
}
template <class T, class U> bool operator!=(const DependencyPtr<T>& a, const DependencyPtr<U>& b) {
    return a.get() != b.get();
}
template <class T> bool operator==(const DependencyPtr<T>& a, std::nullptr_t) {
    return !a;
}
template <class T> bool operator!=(const DependencyPtr<T>& a, std::nullptr_t) {
    return static_cast<bool>(a);
}
template <class T> bool operator==(std::nullptr_t, const DependencyPtr<T>& a) {
    return !a;
}
template <class T> bool operator!=(std::nullptr_t, const DependencyPtr<T>& a) {
    return static_cast<bool>(a);
}
// As std::static_pointer_cast does for std::shared_ptr.
template <class T, class U> DependencyPtr<T> static_pointer_cast(const DependencyPtr<U>& from) {
    return DependencyPtr<T>::share(static_cast<T*>(from.get()));
}

// Identity order, for ordered containers.
template <class T, class U> bool operator<(const DependencyPtr<T>& a, const DependencyPtr<U>& b) {
    return std::less<const void*>()(a.get(), b.get());
}
// The address, as for other smart pointers.
template <class T> std::ostream& operator<<(std::ostream& out, const DependencyPtr<T>& pointer) {
    return out << static_cast<const void*>(pointer.get());
}

namespace std {
template <class T> struct hash<DependencyPtr<T>> {
    size_t operator()(const DependencyPtr<T>& pointer) const noexcept { return hash<T*>()(pointer.get()); }
};
} // namespace std
