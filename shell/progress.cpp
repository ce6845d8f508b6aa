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

// The dialog is redrawn only as often as a user can see a change: every
// setting of the bar or of the path line costs the system a redraw, and the
// output side reports after every flush (some thousand times a second with
// a fast decoder).  So both are set only once ProgressInterval has passed
// since they were last set, the bar when its permille changed, the path
// line when an entry's path waits for it; a path that comes too soon waits
// for a later flush of the same entry, so the path of every entry that
// takes longer than the interval appears.  Before a message box and at the
// end of the run both are set whatever the time.  Tick counts are compared
// by their difference, which stays right when they wrap.
static void Refresh(bool always) {
    SfxState& s = Sfx();
    uint32_t now = PlatTickCount();
    if (!always && now - s.ShownTick < ProgressInterval) return;
    s.ShownTick = now;
    if (s.PendingPath) {
        PlatShowEntryPath(s.PendingPath);
        s.PendingPath = 0;
    }
    int32_t position = ProgressPosition(s.DoneBytes, s.TotalBytes);
    if (position != s.BarPosition) {
        s.BarPosition = position;
        PlatSetProgressPos(position);
    }
}

void UpdateProgress(void) {
    Refresh(false);
}

void ShowProgress(void) {
    Refresh(true);
}

void ShowEntryPath(const char* path) {
    Sfx().PendingPath = path;
    Refresh(false);
}

int PumpMessages(void) {
    PlatDispatchPending();
    if (Sfx().Failed && Sfx().OutputOpen) RaiseAbort(Format()->CancelCode);
    return Sfx().Failed == 0;
}

void ConfirmCancel(void) {
    ShowProgress();
    if (PlatMessageBox("Do you really want to cancel?", "Warning", MbYesNo | MbIconQuestion) == IdYes) {
        Sfx().Failed = 1;
        Sfx().CancelConfirmed = 1;
    }
}
