#include "interface_poll.h"
