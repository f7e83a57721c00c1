// The account session's flows take their cancel token and pause from the platform layer.
#pragma once

#include "cancel_token.h"
