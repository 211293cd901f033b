// COVFixedAlloc: a thread-safe pool of blocks of one fixed size.
//
// Alloc hands out a block (from the pool's free list; the heap is asked only
// when the list is empty), Free takes it back for reuse.  Blocks live until
// the process ends.  The five shared pools serve 64 to 1024-byte blocks.
#ifndef PLATFORM_ORVELFC_FIXED_ALLOC_H_
#define PLATFORM_ORVELFC_FIXED_ALLOC_H_

#include <cstddef>
#include <mutex>
#include <vector>

class COVFixedAlloc {
 public:
  explicit COVFixedAlloc(std::size_t block_size, std::size_t blocks_per_chunk = 64);
  ~COVFixedAlloc();
  COVFixedAlloc(const COVFixedAlloc&) = delete;
  COVFixedAlloc& operator=(const COVFixedAlloc&) = delete;

  void* Alloc();
  void Free(void* block);
  std::size_t BlockSize() const { return block_size_; }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };

  const std::size_t block_size_;
  const std::size_t blocks_per_chunk_;
  std::mutex mutex_;
  FreeBlock* free_list_ = nullptr;  // guarded by mutex_
  std::vector<void*> chunks_;       // guarded by mutex_
};

COVFixedAlloc* _TempData64B();
COVFixedAlloc* _TempData128B();
COVFixedAlloc* _TempData256B();
COVFixedAlloc* _TempData512B();
COVFixedAlloc* _TempData1024B();

#endif  // PLATFORM_ORVELFC_FIXED_ALLOC_H_
