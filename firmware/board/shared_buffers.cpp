/*
 * Sets aside the static memory that the network and register code share.
 */
#include "board/shared_buffers.h"

uint8_t Global_Large_Buff[GLOBAL_LARGE_BUFF_SIZE];
