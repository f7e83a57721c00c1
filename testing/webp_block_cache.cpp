// The sanitizer build's test programs take libwebp's allocation functions (libwebp calls its own
// WebPSafeMalloc, WebPSafeCalloc and WebPSafeFree through the symbol table, so the program's
// definitions are the ones it uses) to keep its large blocks for reuse.
//
// libwebp's encoder asks for the same large blocks over and over (a 1 MiB hash table per lossless
// attempt, frame buffers for every frame of an animation). The AddressSanitizer allocator maps each
// block above 128 KiB afresh and unmaps it when it leaves the quarantine, so every such block cost
// page faults, a TLB flush and a poisoned shadow: three quarters of the time of an animated WebP
// test went there. Here a freed block of 64 KiB or more is kept, poisoned, and handed out again for a
// request of exactly its size; the blocks kept add up to 64 MiB at most, the oldest given back first.
//
// Nothing the sanitizer checks is lost: every block is still one of its heap blocks, so an access
// beyond a block's end meets its redzone, an access to a kept block is reported as a use after
// poison, a block never freed is a leak, and a block freed twice is reported below. A reused block
// starts with the bytes the allocator writes into a new one. KELVANE_WEBP_BLOCKS=off in the
// environment keeps nothing (to measure what the reuse saves).
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);

namespace {

constexpr std::size_t kSmallestKept = 64 * 1024;
constexpr std::size_t kMostKept = 64 * 1024 * 1024;
// What the allocator writes into the start of a new block (its malloc_fill_byte and
// max_malloc_fill_size defaults).
constexpr unsigned char kFreshByte = 0xbe;
constexpr std::size_t kFreshLength = 4096;
// libwebp refuses a request larger than this, or one whose size overflows.
constexpr std::uint64_t kLargestRequest = std::uint64_t{1} << 34;

struct Block {
  void* at;
  std::size_t size;
};

struct Kept {
  bool on = true;
  std::mutex lock;
  std::deque<Block> blocks;  // oldest first
  std::size_t bytes = 0;
};

// Made on first use and never destroyed: libwebp may free a block while the program exits.
Kept& kept() {
  static Kept* const k = [] {
    auto* made = new Kept;
    const char* setting = std::getenv("KELVANE_WEBP_BLOCKS");
    made->on = setting == nullptr || std::strcmp(setting, "off") != 0;
    return made;
  }();
  return *k;
}

bool request_size(std::uint64_t count, std::size_t size, std::size_t& total) {
  const std::uint64_t bytes = count * size;
  if (count != 0 && bytes / count != size) return false;
  if (bytes > kLargestRequest) return false;
  total = static_cast<std::size_t>(bytes);
  return true;
}

void* reuse(std::size_t size) {
  Kept& k = kept();
  if (size < kSmallestKept || !k.on) return nullptr;
  std::lock_guard<std::mutex> hold(k.lock);
  for (auto it = k.blocks.rbegin(); it != k.blocks.rend(); ++it) {
    if (it->size != size) continue;
    void* const at = it->at;
    k.blocks.erase(std::next(it).base());
    k.bytes -= size;
    ASAN_UNPOISON_MEMORY_REGION(at, size);
    std::memset(at, kFreshByte, size < kFreshLength ? size : kFreshLength);
    return at;
  }
  return nullptr;
}

bool is_kept(const Kept& k, const void* at) {
  for (const Block& b : k.blocks)
    if (b.at == at) return true;
  return false;
}

}  // namespace

extern "C" void* WebPSafeMalloc(std::uint64_t count, std::size_t size) {
  std::size_t total = 0;
  if (!request_size(count, size, total)) return nullptr;
  if (void* const at = reuse(total)) return at;
  return std::malloc(total);
}

extern "C" void* WebPSafeCalloc(std::uint64_t count, std::size_t size) {
  std::size_t total = 0;
  if (!request_size(count, size, total)) return nullptr;
  if (void* const at = reuse(total)) {
    std::memset(at, 0, total);
    return at;
  }
  return std::calloc(count, size);
}

extern "C" void WebPSafeFree(void* at) {
  if (at == nullptr) return;
  // A block that is poisoned at its start is not a live one: the allocator reports a second free of
  // one it has freed, and one kept here is reported the same way.
  if (__asan_address_is_poisoned(at)) {
    Kept& k = kept();
    bool here = false;
    {
      std::lock_guard<std::mutex> hold(k.lock);
      here = is_kept(k, at);
    }
    if (here) {
      std::fprintf(stderr, "ERROR: AddressSanitizer: attempting double-free on %p (a libwebp block kept for reuse)\n",
                   at);
      __sanitizer_print_stack_trace();
      std::abort();
    }
    std::free(at);
    return;
  }
  Kept& k = kept();
  const std::size_t size = __sanitizer_get_allocated_size(at);
  if (size < kSmallestKept || !k.on) {
    std::free(at);
    return;
  }
  std::deque<Block> released;
  {
    std::lock_guard<std::mutex> hold(k.lock);
    ASAN_POISON_MEMORY_REGION(at, size);
    k.blocks.push_back({at, size});
    k.bytes += size;
    while (k.bytes > kMostKept) {
      released.push_back(k.blocks.front());
      k.bytes -= k.blocks.front().size;
      k.blocks.pop_front();
    }
  }
  for (const Block& b : released) {
    ASAN_UNPOISON_MEMORY_REGION(b.at, b.size);
    std::free(b.at);
  }
}
