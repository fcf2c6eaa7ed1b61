/*
 * Declares the AVR core and its NULL-terminated list, which is defined only where AVR_KIND_DECL is
 * set.
 */
#ifndef __SIM_CORE_DECL_H__
#define __SIM_CORE_DECL_H__
#include "sim_core_config.h"
extern avr_kind_t tiny13;
extern avr_kind_t* avr_kind[];
#ifdef AVR_KIND_DECL
avr_kind_t* avr_kind[] = {&tiny13, NULL};
#endif
#endif
