// KELVANE_ADDRESS_SANITIZER is 1 in a test program built with AddressSanitizer. GCC says so with
// __SANITIZE_ADDRESS__, clang only through __has_feature, so a test that asks one of them alone
// takes a clang sanitizer build for a plain one.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KELVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVANE_ADDRESS_SANITIZER 1
#endif
#endif
