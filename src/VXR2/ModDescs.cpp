/*
 * Writes a mod-selection model to the log at level 99: the address of its description list, the
 * counts of descriptions and order numbers, then each description's name, version, mod directory
 * from the repository and order number. The template follows the description layout of the host
 * build, and UI_ModDataProvider_Dump uses modDescsMai from kModDescsMaiBuild on and logs nothing
 * before it.
 */
#include "VXR2/ModDescs.h"

#include "HostBuild.h"
#include "VXR2/UserProfile.h"
#include "platform.h"

// ---- dumps ----------------------------------------------------------------------------------

template <typename Desc>
void UI_ModDataProvider_DumpX(UI_ModDataProvider* p) {
  if (!p) return;
  msglog(99, "modDescs %p", p->modDescs);
  const auto* descs = static_cast<const hoststd::vector<Desc>*>(p->modDescs);
  // A model whose lists are still null logs counts of zero.
  const size_t count = descs ? descs->size() : 0;
  const size_t orders = p->activemods ? p->activemods->size() : 0;
  msglog(99, "count %d", static_cast<int>(count));
  msglog(99, "activemods count %d", static_cast<int>(orders));
  for (size_t i = 0; i < count; i++) {
    const Desc& d = (*descs)[i];
    msglog(99, "Name: %s %d", d.name.c_str(), d.version);
    msglog(99, "ModDir: %s", ModRep_GetModDir(p->modrep, d.name, d.version).c_str());
    // A description with no order entry logs -1, e.g. three descriptions with two order numbers
    // give -1 for the third.
    msglog(99, "Status: %i\n", i < orders ? (*p->activemods)[i] : -1);
  }
}

// Explicit instantiation makes both layouts available to other translation units at link time.
template void UI_ModDataProvider_DumpX<modDescsA>(UI_ModDataProvider*);
template void UI_ModDataProvider_DumpX<modDescsMai>(UI_ModDataProvider*);

void UI_ModDataProvider_Dump(UI_ModDataProvider* p) {
  if (getBuildNr() >= kModDescsMaiBuild) UI_ModDataProvider_DumpX<modDescsMai>(p);
}
