// Progress bar, message pump and the cancel question of the progress dialog.
#include "shell/progress.h"

#include "shell/abort.h"
#include "shell/sfx_format.h"
#include "shell/sfx_state.h"

// Permille in signed 32-bit arithmetic: below a million done bytes the
// product done * 1000 fits; above, the divisor total / 1000 is at least 1000.
int32_t ProgressPosition(int32_t done, int32_t total) {
    if (total == 0) return 0;
    if (done > total) return 1000;
    if (done < 1000000) return done * 1000 / total;
    return done / (total / 1000);
}

void UpdateProgress(void) {
    PlatSetProgressPos(ProgressPosition(Sfx.DoneBytes, Sfx.TotalBytes));
}

int PumpMessages(void) {
    PlatDispatchPending();
    if (Sfx.Failed && Sfx.OutputOpen) RaiseAbort(Format->CancelCode);
    return Sfx.Failed == 0;
}

void ConfirmCancel(void) {
    if (PlatMessageBox("Do you really want to cancel?", "Warning", MbYesNo | MbIconQuestion) == IdYes) {
        Sfx.Failed = 1;
        Sfx.CancelConfirmed = 1;
    }
}
