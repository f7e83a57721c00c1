#include "watch_activity.h"
