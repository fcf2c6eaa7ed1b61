/* The one part this build of simavr carries. */
#ifndef __SIM_CORE_CONFIG_H__
#define __SIM_CORE_CONFIG_H__
#define CONFIG_SIMAVR_VERSION "1.6"
#define CONFIG_TINY13 1
#endif
