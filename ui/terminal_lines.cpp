#include "terminal_lines.h"
