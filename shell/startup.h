// The parts of start-up that do not depend on the window system: the
// suggested target directory, accepting the typed directory, the offer to run
// the extracted setup program.
#ifndef SFX_STARTUP_H
#define SFX_STARTUP_H

#include "shell/sfx_state.h"

// The most characters the edit box of the target-directory dialog holds.
enum { TargetTextLimit = MaxPath - 1 };

// Appends the program file's base name to TargetDir unless TargetDir already
// ends with it or the result would not fit the edit box.
void SuggestTargetDir(void);
// Current directory plus the suggestion, into TargetDir.
void InitTargetDir(void);
// Resolves the typed text into TargetDir (absolute, ending with a backslash).
// 0 after "Incorrect path." has been shown.
int AcceptTargetDir(const char* text);
// After the driver: asks "Do you want to execute setup now?" when a SETUP.EXE
// was extracted and the run did not fail, starts it on Yes, frees SetupPath.
void OfferSetup(void);

#endif
