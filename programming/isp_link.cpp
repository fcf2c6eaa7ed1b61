#include "isp_link.h"
