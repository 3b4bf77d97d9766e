#pragma once

// The JPEG coders' memory: every block is counted XIE memory, chained per coder so that one
// call gives back all of it, at the end of an image or when a photoflo is aborted.

#include <cstddef>
#include <cstdint>

struct JpegMemoryPool {
    void* smallObjects = nullptr;
    void* sampleArrays = nullptr;
};

// Rows of samples; the row pointers follow the header.
using JpegSampleRow = std::uint8_t*;

struct JpegMemoryMethods {
    void* (*allocateSmall)(JpegMemoryPool* pool, std::size_t size);
    // -999 for a block that is not in the pool's chain.
    int (*freeSmall)(JpegMemoryPool* pool, void* block);
    // Null when the rows cannot be had; the rows are cleared.
    JpegSampleRow* (*allocateSampleArray)(JpegMemoryPool* pool, std::size_t rowBytes, std::size_t rows);
    void (*freeAll)(JpegMemoryPool* pool);
};

extern const JpegMemoryMethods JpegMemoryManager;

// A row of more bytes than this cannot be allocated, and rows come in chunks of at most this
// many bytes.
constexpr std::size_t JpegMaximumChunkBytes = 1000000000;
