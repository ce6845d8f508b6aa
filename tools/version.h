// The version every tool reports with --version.
#ifndef SFX_VERSION_H
#define SFX_VERSION_H

#define SFX_VERSION "0.9.0"

#endif
