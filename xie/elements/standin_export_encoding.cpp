#include "xie/elements/export_encoding.h"

// FIXME(#55): the server's storage forms (uncompressed, stored as imported, PackBits); until
// then none is offered.
XiePrepareProc XieChooseExportEncoding(XiePhotoflo*, XieElement*)
{
    return nullptr;
}
