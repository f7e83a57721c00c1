// The probe's default output folder, build/screenshots/record of the checkout. The only source of
// the probe compiled with the checkout's path: a compiler cache then serves probe.cpp's object to
// a clone of the checkout in another folder.
const char* probeDefaultFolder() { return KELVANE_SOURCE_DIR "/build/screenshots/record"; }
