// The services are interfaces and small stand-ins; this file gives their meta-objects a home.
#include "workspace_services.h"
