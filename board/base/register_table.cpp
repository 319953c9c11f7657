// The register map a library uses: the column of its board family.
#include "family_hooks.h"
#include "registers.h"

QvdRegFamily QVD_RegisterFamily()
{
    static const QvdRegFamily family = QVD_BuildFamilyHooks()->registerFamily;
    return family;
}
