// Giving the allocator's free pages back to the system between the large steps of a call.
#pragma once

namespace kelvane::heap {

// glibc's malloc_trim, safe to call from several threads at once. glibc sets its allocator up on the
// first use of it, and where malloc itself is another allocator's (the sanitizer build's), that
// first use can be malloc_trim: two threads trimming at once then walked an arena the other was
// still setting up (a crash at address 8 in its trim). The first call is made by one thread while
// the others wait.
void trim();

}  // namespace kelvane::heap
