/*
 * Cuts heap chunks into equal blocks and keeps the free ones in a linked list threaded through the
 * blocks themselves. Alloc pops the head and Free pushes onto it, both under one mutex.
 */
#include "platform/orvelfc/fixed_alloc.h"

#include <new>

namespace {
constexpr std::size_t kAlign = alignof(std::max_align_t);
// Rounds up to a multiple of kAlign: with 16, 20 becomes 35 / 16 * 16 = 32. So each block in a
// chunk is aligned for any ordinary type.
std::size_t RoundUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
}  // namespace

// A free block stores its link in its own first bytes, so it can be no smaller than a FreeBlock.
COVFixedAlloc::COVFixedAlloc(std::size_t block_size, std::size_t blocks_per_chunk)
    : block_size_(RoundUp(block_size < sizeof(FreeBlock) ? sizeof(FreeBlock) : block_size)),
      blocks_per_chunk_(blocks_per_chunk == 0 ? 1 : blocks_per_chunk) {}

COVFixedAlloc::~COVFixedAlloc() {
  for (void* chunk : chunks_) ::operator delete(chunk);
}

void* COVFixedAlloc::Alloc() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_list_ == nullptr) {
    // Room is made first, so that push_back cannot throw and leak the new chunk.
    chunks_.reserve(chunks_.size() + 1);
    char* chunk = static_cast<char*>(::operator new(block_size_* blocks_per_chunk_));
    chunks_.push_back(chunk);
    // Runs from the last block to the first, which leaves the lowest address at the head.
    for (std::size_t i = blocks_per_chunk_; i-- > 0;) {
      auto* block = reinterpret_cast<FreeBlock*>(chunk + i * block_size_);
      block->next = free_list_;
      free_list_ = block;
    }
  }
  FreeBlock* block = free_list_;
  free_list_ = block->next;
  return block;
}

// |block| must come from this pool and be given back once; nothing checks it. Its first bytes are
// overwritten by the link.
void COVFixedAlloc::Free(void* block) {
  if (block == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto* free_block = static_cast<FreeBlock*>(block);
  free_block->next = free_list_;
  free_list_ = free_block;
}

// The shared pools are never destroyed: request threads may still give
// blocks back while the process exits.
COVFixedAlloc* _TempData64B() {
  static auto* pool = new COVFixedAlloc(64);
  return pool;
}
COVFixedAlloc* _TempData128B() {
  static auto* pool = new COVFixedAlloc(128);
  return pool;
}
COVFixedAlloc* _TempData256B() {
  static auto* pool = new COVFixedAlloc(256);
  return pool;
}
COVFixedAlloc* _TempData512B() {
  static auto* pool = new COVFixedAlloc(512);
  return pool;
}
COVFixedAlloc* _TempData1024B() {
  // 32 blocks of 1024 bytes make a 32 KiB chunk, as 64 blocks of 512 do.
  static auto* pool = new COVFixedAlloc(1024, 32);
  return pool;
}
