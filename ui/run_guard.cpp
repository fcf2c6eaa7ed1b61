#include "run_guard.h"
