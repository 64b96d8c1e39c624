/*
 * Gives the host's build number through its own getter, or 0 before that getter is found.
 */
#include "HostBuild.h"

int (*vxr_getBuildNr)() = nullptr;
BlockMem* VXRMemBlock = nullptr;

int getBuildNr() { return vxr_getBuildNr ? vxr_getBuildNr() : 0; }
