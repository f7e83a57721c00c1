// Where a program built with LeakSanitizer checks for leaks.
#pragma once

#include <QCoreApplication>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define KELVANE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVANE_LEAK_CHECK 1
#endif
#endif
#ifdef KELVANE_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace kelvane {

// LeakSanitizer checks at the very end of exit, after the destructors of the libraries' globals.
// Qt's run there end the threads those globals own (its D-Bus connection's among them), and a
// check made while one of them was ending reported, now and then under load, that thread's own
// bookkeeping block (with the D-Bus module's strings hanging from it) as lost. This moves the check
// to the start of exit, ahead of the destructors of every global made so far, while those threads
// still run. Every block that our code leaves behind unreferenced is reported as before; calling it
// again is harmless. Does nothing in a build without the sanitizer.
inline void checkLeaksWhenExitBegins() {
#ifdef KELVANE_LEAK_CHECK
  std::atexit([] { __lsan_do_leak_check(); });
#endif
}

// The same for a program with one application object: called once it is made, the check is set
// when the object is destroyed, so that it comes after every Qt global the program made.
inline void checkLeaksWhenTheApplicationEnds() {
#ifdef KELVANE_LEAK_CHECK
  qAddPostRoutine([] { checkLeaksWhenExitBegins(); });
#endif
}

}  // namespace kelvane
