// The module's exported entry points. Everything else in the module is hidden.

#include "plugin/Vst2Binding.h"

#if defined(_WIN32)
#include <juce_core/juce_core.h>
#include <windows.h>

// The framework finds the module's own resources and window class through the handle of this DLL.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        juce::Process::setCurrentModuleInstanceHandle(module);
    return TRUE;
}
#define TESSARY_EXPORT extern "C" __declspec(dllexport)
#else
#define TESSARY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

TESSARY_EXPORT vst2::AEffect* VSTPluginMain(vst2::HostCallback host);
TESSARY_EXPORT vst2::AEffect* VSTPluginMain(vst2::HostCallback host)
{
    return tessary::createVst2Instance(host);
}

// Older hosts look the entry up as "main". C++ reserves that name, so on Linux the symbol is named by the
// assembler; a Windows DLL exports it as a second name of VSTPluginMain (cmake/Tessary.def).
#if !defined(_WIN32)
TESSARY_EXPORT vst2::AEffect* legacyMainEntry(vst2::HostCallback host) __asm__("main");
TESSARY_EXPORT vst2::AEffect* legacyMainEntry(vst2::HostCallback host)
{
    return tessary::createVst2Instance(host);
}
#endif
