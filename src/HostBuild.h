// The host build the module runs in: its build number, through the host's
// own getter once the start-up has found it, and the block of the host's
// code the start-up searched. The entry point fills both; every part that
// picks a layout or a site by build reads them here.
#pragma once

struct BlockMem;

// The host's build-number getter, null until the start-up found it.
extern int (*vxr_getBuildNr)();
// The host's code section as the start-up indexed it, null before.
extern BlockMem* VXRMemBlock;

// The running host's build number, 0 while its getter is unknown.
int getBuildNr();
