/*
 * Two lists hang from a pool: small objects, each one allocation with a link in front, and sample
 * arrays, whose row pointers lead into chunks allocated apart. Both lists grow at the head, and
 * the caller gets the address just past the header. A small object can be given back alone; a
 * finished sample array goes only with the whole pool. Other code reaches the functions through
 * the JpegMemoryManager table at the end.
 */
#include "xie/codecs/jpeg_memory.h"


#include "xie/engine/counted_memory.h"

namespace {

// A small object: the link word, then the caller's bytes (kept aligned for any type).
struct alignas(std::max_align_t) SmallHeader {
    SmallHeader* next;
};

// A sample array: the link, the row count and rows per chunk, the row pointers, then nothing:
// the rows live in chunks of their own, each with a link word in front.
struct SampleArrayHeader {
    SampleArrayHeader* next;
    std::size_t rows;
    std::size_t rowsPerChunk;
    void* chunks;
};

struct alignas(std::max_align_t) ChunkHeader {
    ChunkHeader* next;
};

void* AllocateSmall(JpegMemoryPool* pool, std::size_t size)
{
    auto* header = static_cast<SmallHeader*>(XieAllocate(static_cast<std::int64_t>(sizeof(SmallHeader) + size)));
    if (header == nullptr)
        return nullptr;
    header->next = static_cast<SmallHeader*>(pool->smallObjects);
    pool->smallObjects = header;
    return header + 1;
}

int FreeSmall(JpegMemoryPool* pool, void* block)
{
    SmallHeader* wanted = static_cast<SmallHeader*>(block) - 1;
    // Walks the links themselves, so the first object and a later one are unlinked alike. `wanted`
    // is read only once it is found in the chain.
    for (auto** link = reinterpret_cast<SmallHeader**>(&pool->smallObjects); *link != nullptr; link = &(*link)->next) {
        if (*link == wanted) {
            *link = wanted->next;
            XieDeallocate(wanted);
            return 0;
        }
    }
    return -999;
}

// Does not unlink the array from a pool; that is the caller's part.
void FreeSampleArray(SampleArrayHeader* array)
{
    auto* chunk = static_cast<ChunkHeader*>(array->chunks);
    while (chunk != nullptr) {
        ChunkHeader* next = chunk->next;
        XieDeallocate(chunk);
        chunk = next;
    }
    XieDeallocate(array);
}

JpegSampleRow* AllocateSampleArray(JpegMemoryPool* pool, std::size_t rowBytes, std::size_t rows)
{
    // The limits keep the size sums within 64 bits and rowsPerChunk at 1 or more, without which
    // the loop below would not advance.
    if (rowBytes == 0 || rowBytes > JpegMaximumChunkBytes || rows == 0 || rows > JpegMaximumChunkBytes)
        return nullptr;
    auto* array = static_cast<SampleArrayHeader*>(
        XieAllocate(static_cast<std::int64_t>(sizeof(SampleArrayHeader) + rows * sizeof(JpegSampleRow))));
    if (array == nullptr)
        return nullptr;
    array->rows = rows;
    // Rows of 3000 bytes give 333333 rows per chunk, so 1000000 rows take four chunks, the last
    // with one row.
    array->rowsPerChunk = JpegMaximumChunkBytes / rowBytes;
    array->chunks = nullptr;
    auto* rowPointers = reinterpret_cast<JpegSampleRow*>(array + 1);
    for (std::size_t first = 0; first < rows; first += array->rowsPerChunk) {
        const std::size_t count = rows - first < array->rowsPerChunk ? rows - first : array->rowsPerChunk;
        auto* chunk = static_cast<ChunkHeader*>(
            XieAllocateZeroed(static_cast<std::int64_t>(sizeof(ChunkHeader) + count * rowBytes)));
        if (chunk == nullptr) {
            FreeSampleArray(array);
            return nullptr;
        }
        chunk->next = static_cast<ChunkHeader*>(array->chunks);
        array->chunks = chunk;
        auto* samples = reinterpret_cast<std::uint8_t*>(chunk + 1);
        for (std::size_t row = 0; row < count; ++row)
            rowPointers[first + row] = samples + row * rowBytes;
    }
    // Linked only when complete, so the failure path above can free the array without touching the
    // pool.
    array->next = static_cast<SampleArrayHeader*>(pool->sampleArrays);
    pool->sampleArrays = array;
    return rowPointers;
}

void FreeAll(JpegMemoryPool* pool)
{
    auto* array = static_cast<SampleArrayHeader*>(pool->sampleArrays);
    while (array != nullptr) {
        SampleArrayHeader* next = array->next;
        FreeSampleArray(array);
        array = next;
    }
    pool->sampleArrays = nullptr;
    auto* small = static_cast<SmallHeader*>(pool->smallObjects);
    while (small != nullptr) {
        SmallHeader* next = small->next;
        XieDeallocate(small);
        small = next;
    }
    // Emptied heads let the pool be used again and make a second call do nothing.
    pool->smallObjects = nullptr;
}

}  // namespace

const JpegMemoryMethods JpegMemoryManager = {AllocateSmall, FreeSmall, AllocateSampleArray, FreeAll};
