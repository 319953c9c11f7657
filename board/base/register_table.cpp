// The register map a library uses: the column of its board family.
#include "family_hooks.h"
#include "registers.h"

QvdRegFamily QVD_RegisterFamily()
{
    // Second-family builds give their hooks; first-family builds give none.
    static const QvdRegFamily family = QVD_BuildFamilyHooks() != nullptr ? QvdRegFamily::Second : QvdRegFamily::First;
    return family;
}
