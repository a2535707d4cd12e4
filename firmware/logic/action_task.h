// Main-loop tasks of the room logic: the action task (one input device per 50 ms visit),
// the delay task (one delay node per 10 ms visit) and the temperature prompt.
#pragma once

void KZR_DevAction_Task(void);
void KZR_DevDly_Task(void);
void TempPrompt_Fun_Task(void);
