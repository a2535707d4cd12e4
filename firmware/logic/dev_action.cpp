#include "logic/dev_action.h"

KZR_DevAction_Manage_G DevActionGlobal;
