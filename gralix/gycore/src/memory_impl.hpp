// The heap blocks behind gx::fastMalloc, for callers inside the library that report a failed
// allocation in their own words.
#pragma once

#include <cstddef>

namespace gx {
namespace arr {

// Blocks of kHugeBlock bytes and more start on a kHugeBlock boundary and ask for huge pages
// (a pass down the columns of a large matrix then crosses far fewer pages); smaller ones are
// kBlockAlignment aligned.
constexpr size_t kBlockAlignment = 64;
constexpr size_t kHugeBlock = (size_t)2 << 20;

// A block of at least one byte, freed by gx::fastFree; nullptr when it cannot be had,
// including sizes larger than any machine of ours holds.
void* allocateBlock(size_t size) noexcept;

} // namespace arr
} // namespace gx
