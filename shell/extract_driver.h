// The extraction driver: progress dialog, both passes over the archive, the
// free-space check, directories and files, the question after a failure.
// The format's own steps come through its SfxFormat record (sfx_format.h).
#ifndef SFX_EXTRACT_DRIVER_H
#define SFX_EXTRACT_DRIVER_H

#include "shell/sfx_state.h"

// Replaces the first dialog by the progress dialog and extracts the whole
// archive of the program's own file.  The outcome is Failed; SetupPath may
// be set.  The current directory is restored.
void ExtractAll(void);

#endif
