// The quicksort of the training tools: arrays sorted ascending in place, and index
// arrays ordered by the values that the indices select.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

namespace gx {

// Sorts n elements ascending by less (a strict weak order).
template <typename T, typename Less = std::less<T>>
void quickSort(T* array, size_t n, Less less = Less()) {
    std::sort(array, array + n, less);
}

// Orders n indices so that key(idx[0]) <= key(idx[1]) <= ...
template <typename Idx, typename Key> void quickSortIndicesBy(Idx* idx, size_t n, Key key) {
    std::sort(idx, idx + n, [&](const Idx& a, const Idx& b) { return key(a) < key(b); });
}

// Orders n indices by values[idx] ascending. With a byte step the value of index i is the
// one at (const char*)values + i * step (values in a column of a matrix, say).
template <typename Idx, typename V>
void quickSortIndices(Idx* idx, size_t n, const V* values, size_t step = sizeof(V)) {
    const char* base = (const char*)values;
    quickSortIndicesBy(idx, n, [=](Idx i) { return *(const V*)(base + (size_t)i * step); });
}

} // namespace gx
