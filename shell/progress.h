// Progress bar arithmetic, the message pump and the cancel question.
#ifndef SFX_PROGRESS_H
#define SFX_PROGRESS_H

#include <stdint.h>

// Position 0..1000 of DoneBytes within TotalBytes.
int32_t ProgressPosition(int32_t done, int32_t total);
// Sets the bar from DoneBytes and TotalBytes.
void UpdateProgress(void);
// Dispatches waiting messages; raises the format's cancel code when a cancel was
// confirmed while an output file is open.  1 when Failed is 0 afterwards.
int PumpMessages(void);
// The Cancel button of the progress dialog (or Esc): asks "Do you really want
// to cancel?" and on Yes sets Failed and CancelConfirmed.
void ConfirmCancel(void);

#endif
