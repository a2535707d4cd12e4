#include "bus/port_manage.h"

KZR_BUS_Manage_G BUS485_Info;
KZR_POLL_Manage_G Poll485_Info;
KZR_ACTIVE_Manage_G Act485_Info;
