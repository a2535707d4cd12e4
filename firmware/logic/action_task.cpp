#include "logic/action_task.h"

// There are no actions, delay nodes or prompts until the action table is built.
void KZR_DevAction_Task(void) {}
void KZR_DevDly_Task(void) {}
void TempPrompt_Fun_Task(void) {}
