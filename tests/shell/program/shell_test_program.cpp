// The server program with a fake "CTL3D32.DLL" registered: each of its entries records its
// ordinal in the trace as "CTL3D32.DLL ordinal <n>", so that a test sees which the shell calls
// and in which order.

#include "server/os/log.h"
#include "shell/entry.h"
#include "win32/desktop/desktop.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/process.h"
#include "win32/libraries/dialogs/dialog_library.h"

namespace {

template <int Ordinal>
win32::BOOL WithModule(win32::HINSTANCE)
{
    TraceLogF(TraceGeneral, "CTL3D32.DLL ordinal %d\n", Ordinal);
    return win32::TRUE;
}

template <int Ordinal>
win32::BOOL Plain()
{
    TraceLogF(TraceGeneral, "CTL3D32.DLL ordinal %d\n", Ordinal);
    return win32::TRUE;
}

template <typename Function>
win32::FARPROC Export(Function function)
{
    return reinterpret_cast<win32::FARPROC>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

int main(int argc, char** argv)
{
    static_cast<void>(win32::desktop::StartDesktop());
    RegisterLibraryStandIns();
    const win32::ModuleExport exports[] = {
        {"Ctl3dRegister", 12, Export(WithModule<12>)},     {"Ctl3dUnregister", 13, Export(WithModule<13>)},
        {"Ctl3dAutoSubclass", 16, Export(WithModule<16>)}, {"Ctl3dUnAutoSubclass", 24, Export(Plain<24>)},
        {"Ctl3dColorChange", 6, Export(Plain<6>)},         {"Ctl3dSubclassDlg", 21, Export(WithModule<21>)},
        {"Ctl3dWinIniChange", 22, Export(Plain<22>)},
    };
    win32::RegisterModule("CTL3D32.DLL", exports, sizeof exports / sizeof exports[0]);
    const int status = win32::RunWinMain(argc, argv, WinMain);
    win32::desktop::StopDesktop();
    return status;
}
