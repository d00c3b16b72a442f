/*
 * Serves the global new and delete from malloc and keeps two atomic counts, the bytes held and
 * their peak. Allocate stores the requested size in front of the block, and Release steps back to
 * it to subtract the same amount.
 */
#include "bench/heap_meter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in front of it, aligned for any type.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
  void* raw = std::malloc(size + kHeader);
  if (raw == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(raw) = size;
  // fetch_add returns the count before the addition: with 100 bytes held, a request for 24 gives
  // 124.
  const std::size_t now = inUse.fetch_add(size) + size;
  std::size_t seen = peak.load();
  // A failed exchange reloads seen, so the loop ends once the peak is at least now, whichever
  // thread stored it.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char*>(raw) + kHeader;
}

void Release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* raw = static_cast<char*>(pointer) - kHeader;
  inUse.fetch_sub(*static_cast<std::size_t*>(raw));
  std::free(raw);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Release(pointer); }

namespace quorvel::bench {

std::size_t HeapInUse() { return inUse.load(); }
std::size_t HeapPeak() { return peak.load(); }
void ResetHeapPeak() { peak.store(inUse.load()); }

}  // namespace quorvel::bench
