#include "ModuleParts.h"
int findUserProfile() { return 0; }
int findModRep() { return 0; }
