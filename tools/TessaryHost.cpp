// Loads the plug-in module as a VST 2.4 host does and prints what a host reads from it.
// Usage: tessary-host [path to module]

#include "tools/host/Vst2Host.h"
#include <cstdio>
#include <exception>

namespace
{
std::string fourCharText(std::int32_t code)
{
    const auto bits = static_cast<std::uint32_t>(code);
    return {static_cast<char>(bits >> 24), static_cast<char>((bits >> 16) & 0xff),
            static_cast<char>((bits >> 8) & 0xff), static_cast<char>(bits & 0xff)};
}

int printModule(const std::string& path)
{
    using namespace tessary::host;
    const Vst2Module module(path);
    Vst2Plugin plugin(module);
    if (!plugin.isLoaded())
    {
        std::fprintf(stderr, "the module created no instance\n");
        return 1;
    }
    const auto& effect = *plugin.effect();
    std::printf("module       %s\n", path.c_str());
    std::printf("effect name  %s\n", plugin.text(vst2::effGetEffectName).c_str());
    std::printf("product      %s\n", plugin.text(vst2::effGetProductString).c_str());
    std::printf("vendor       %s\n", plugin.text(vst2::effGetVendorString).c_str());
    std::printf("version      0x%lx\n", static_cast<long>(plugin.dispatch(vst2::effGetVendorVersion)));
    std::printf("unique id    %s\n", fourCharText(effect.uniqueID).c_str());
    std::printf("category     %ld\n", static_cast<long>(plugin.dispatch(vst2::effGetPlugCategory)));
    std::printf("flags        0x%x\n", static_cast<unsigned>(effect.flags));
    std::printf("channels     %d in, %d out\n", effect.numInputs, effect.numOutputs);
    std::printf("programs     %d\n", effect.numPrograms);
    std::printf("latency      %d\n", effect.initialDelay);
    std::printf("state chunk  %zu bytes\n", plugin.getChunk(false).size());
    std::printf("\n%-5s %-12s %-8s %s\n", "index", "name", "value", "text");
    for (int index = 0; index < effect.numParams; ++index)
        std::printf("%-5d %-12s %-8g %s\n", index, plugin.text(vst2::effGetParamName, index).c_str(),
                    static_cast<double>(plugin.getParameter(index)),
                    plugin.text(vst2::effGetParamDisplay, index).c_str());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        return printModule(argc > 1 ? argv[1] : TESSARY_DEFAULT_MODULE);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "tessary-host: %s\n", error.what());
        return 1;
    }
}
