#include "local/nor_dev.h"

// No local devices exist until the local device list is built.
void KZR_Nor_Dev_ModeTask(void) {}
