// The `kelvane` launcher (see launcher.h).
#include "launcher.h"

int main(int argc, char** argv) { return kelvane::runLauncher(argc, argv); }
