// Preloaded into the programs a Wayland test starts in a sanitizer build (scripts/wayland-test): no
// library is unloaded before the process ends. Mesa's EGL driver, which Qt's Wayland platform opens
// for its client buffers, keeps a block from its start-up that only its own globals point to; once
// the driver is unloaded at the application's end, the leak check at exit finds the block
// unreachable, and the frames that allocated it have lost their module, so that no suppression can
// name them. Kept loaded, the block is reachable as it is in a running program. The sanitizer
// runtime's own wrapper of dlclose, in the program, ends here in place of the C library's.
extern "C" int dlclose(void*) { return 0; }
