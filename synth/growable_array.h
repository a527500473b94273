// A growable array of trivially copyable records that grows in place.
//
// The frame grid can reach gigabytes at high frame rates. A std::vector grows
// by allocating a larger block and copying, so for a moment it holds the old
// and the new block (up to three times the data). This array grows with
// realloc, which for large blocks remaps the pages instead of copying them, so
// the memory in use stays close to the data itself. Growth that cannot be
// satisfied is reported, not thrown.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

template <typename T>
struct GrowableArray {
    static_assert(std::is_trivially_copyable_v<T>, "records are moved by realloc");

    T* items = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    GrowableArray() = default;
    GrowableArray(const GrowableArray&) = delete;
    GrowableArray& operator=(const GrowableArray&) = delete;
    ~GrowableArray() { std::free(items); }

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    T* data() { return items; }
    const T* data() const { return items; }
    T& operator[](size_t i) { return items[i]; }
    const T& operator[](size_t i) const { return items[i]; }
    T* begin() { return items; }
    T* end() { return items + count; }
    const T* begin() const { return items; }
    const T* end() const { return items + count; }

    // Makes room for at least `wanted` records; false when memory runs out
    // (the array is unchanged then).
    bool reserve(size_t wanted) {
        if (wanted <= capacity) return true;
        if (wanted > SIZE_MAX / sizeof(T)) return false;
        void* grown = std::realloc(items, wanted * sizeof(T));
        if (grown == nullptr) return false;
        items = static_cast<T*>(grown);
        capacity = wanted;
        return true;
    }

    // Sets the size; new records are all zero bytes. Capacity grows by half
    // at least, so a run of small growths costs amortised constant time.
    // False when memory runs out (the array is unchanged then).
    bool resize(size_t newCount) {
        if (newCount > capacity) {
            size_t grown = capacity + capacity / 2;
            if (grown < 16) grown = 16;
            if (grown < newCount) grown = newCount;
            if (!reserve(grown) && !reserve(newCount)) return false;
        }
        if (newCount > count) std::memset(items + count, 0, (newCount - count) * sizeof(T));
        count = newCount;
        return true;
    }

    void clear() { count = 0; }

    // Gives back the memory beyond the size (all of it when empty).
    void shrinkToFit() {
        if (count == 0) {
            std::free(items);
            items = nullptr;
            capacity = 0;
        } else if (count < capacity) {
            if (void* shrunk = std::realloc(items, count * sizeof(T))) {
                items = static_cast<T*>(shrunk);
                capacity = count;
            }
        }
    }
};
