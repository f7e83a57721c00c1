// Leak checking for a program that loads the text recogniser as a module. The sanitizer runtime's
// __tls_get_addr hook takes a thread-local block of a loaded library whose address lies 16 bytes past
// a page start for the header an old glibc put there, reads a made-up range from the two words before
// it and crashes the leak check at exit while scanning that range. Without the hook the check skips
// the loaded libraries' thread-local blocks: a block held only from there is reported, never hidden.
extern "C" const char* __lsan_default_options() { return "intercept_tls_get_addr=0"; }
