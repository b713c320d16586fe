#pragma once

#include <QtGlobal>

#include <array>
#include <memory>

// An array that grows at its end a page at a time and never moves an element once made: a
// reader on another thread may read the elements below a count the owner published to it while
// the owner goes on appending. What it holds is its pages, no doubling: at most one page is
// partly used. Up to 1024 × 1024 pages.
template<typename T, int PageBits>
class PagedArray
{
public:
    static constexpr qint64 pageSize = qint64(1) << PageBits;
    static constexpr qint64 tableSize = 1024;
    static constexpr qint64 capacity = tableSize * tableSize * pageSize;

    PagedArray() = default;
    PagedArray(const PagedArray &) = delete;
    PagedArray &operator=(const PagedArray &) = delete;

    T &operator[](qint64 index) { return page(index)[index & (pageSize - 1)]; }
    const T &operator[](qint64 index) const { return page(index)[index & (pageSize - 1)]; }

    // Makes element index usable (the owner's thread only, before publishing it); false beyond
    // the capacity.
    bool reserve(qint64 index)
    {
        if (index < 0 || index >= capacity)
            return false;
        const qint64 number = index >> PageBits;
        auto &table = tables[size_t(number / tableSize)];
        if (!table) {
            table.reset(new std::unique_ptr<T[]>[tableSize]);
            bytes += qint64(tableSize * sizeof(std::unique_ptr<T[]>));
        }
        auto &slot = table[number % tableSize];
        if (!slot) {
            // Not value-initialised: memory untouched is not resident.
            slot.reset(new T[pageSize]);
            bytes += qint64(pageSize * sizeof(T));
        }
        return true;
    }

    // Bytes of the pages and the tables of pages made so far.
    qint64 allocatedBytes() const { return bytes; }

private:
    T *page(qint64 index) const
    {
        const qint64 number = index >> PageBits;
        return tables[size_t(number / tableSize)][number % tableSize].get();
    }

    std::array<std::unique_ptr<std::unique_ptr<T[]>[]>, tableSize> tables;
    qint64 bytes = 0;
};
