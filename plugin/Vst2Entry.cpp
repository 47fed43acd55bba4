// The module's exported entry points. Everything else in the module is hidden.

#include "plugin/Vst2Binding.h"

#define TESSARY_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(_WIN32)
#include <juce_core/juce_core.h>
#include <windows.h>

extern "C" __declspec(dllexport) BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        juce::Process::setCurrentModuleInstanceHandle(module);
    return TRUE;
}
#undef TESSARY_EXPORT
#define TESSARY_EXPORT extern "C" __declspec(dllexport)
#endif

TESSARY_EXPORT vst2::AEffect* VSTPluginMain(vst2::HostCallback host);
TESSARY_EXPORT vst2::AEffect* VSTPluginMain(vst2::HostCallback host)
{
    return tessary::createVst2Instance(host);
}

// Older hosts look the entry up as "main"; C++ reserves that name, so the symbol is named by the assembler.
TESSARY_EXPORT vst2::AEffect* legacyMainEntry(vst2::HostCallback host) __asm__("main");
TESSARY_EXPORT vst2::AEffect* legacyMainEntry(vst2::HostCallback host)
{
    return tessary::createVst2Instance(host);
}
