// Progress bar arithmetic, the message pump and the cancel question.
#ifndef SFX_PROGRESS_H
#define SFX_PROGRESS_H

#include <stdint.h>

// Position 0..1000 of DoneBytes within TotalBytes.
int32_t ProgressPosition(int32_t done, int32_t total);
// The least time between two settings of the progress dialog's bar and path
// line, in milliseconds: each costs the system a redraw (some milliseconds
// under a themed window), and a faster change is more than the eye follows.
enum { ProgressInterval = 100 };

// Sets the bar from DoneBytes and TotalBytes, and the path line to a pending
// entry path, once ProgressInterval has passed since they were last set.
void UpdateProgress(void);
// The same whatever the time: before a message box (the dialog then shows
// the entry the message is about) and at the end of the run.
void ShowProgress(void);
// The entry whose output path is path is being processed: its path is shown
// now or at a later UpdateProgress.  path must stay valid until
// Sfx().PendingPath is cleared.
void ShowEntryPath(const char* path);
// Dispatches waiting messages; raises the format's cancel code when a cancel was
// confirmed while an output file is open.  1 when Failed is 0 afterwards.
int PumpMessages(void);
// The Cancel button of the progress dialog (or Esc): asks "Do you really want
// to cancel?" (the path line naming the entry being processed) and on Yes
// sets Failed and CancelConfirmed.
void ConfirmCancel(void);

#endif
