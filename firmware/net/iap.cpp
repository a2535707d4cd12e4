#include "net/iap.h"

IAPVarTypeStruct *IAPVarTypeStruct_Ptr = nullptr;
