// Writes the LV2 bundle's Turtle from the one parameter table and the project's identity, at every build:
//   tessary-lv2-turtle BUNDLE_FOLDER
// manifest.ttl names the two plug-ins and the editor, dsp.ttl describes the plug-ins and their ports, ui.ttl
// the editor.

#include "plugin/Lv2Ports.h"
#include "processor/Identity.h"
#include "processor/Parameters.h"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace
{
using namespace tessary;

// Prefixes hold only within one Turtle file, so each of the three files starts with this block. A
// prefix used further down must be declared here.
const char* const prefixes = "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                             "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
                             "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                             "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
                             "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n";

// The shortest decimal that reads back as the same float, always with a point, as Turtle reads a decimal.
std::string decimal(float value)
{
    // Room to spare: nine digits with sign, point and exponent take at most 15 characters and the
    // terminator.
    char text[32];
    // Nine significant digits are enough to bring back any finite float, so the loop ends with an
    // exact text at the latest there. 0.1f stops at one digit with 0.1; a third needs eight,
    // 0.33333334.
    for (int digits = 1; digits <= 9; ++digits)
    {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value)
            break;
    }
    std::string result = text;
    // A whole number prints without a point, so 1 becomes 1.0, while 0.25 stays as it is.
    return result.find_first_of(".e") == std::string::npos ? result + ".0" : result;
}

// Adds the brackets and escapes nothing, so the text must already be fit for a Turtle IRI.
std::string uri(const std::string& text)
{
    return "<" + text + ">";
}

// LV2 counts a minor or micro version that is odd, or a minor version of zero, as a development build: each
// release of the project is even in both, starting at minor version 2, with the odd numbers between left for
// builds from source control. The project's major version is the URI's: a new one would be a new plug-in.
constexpr int lv2MinorVersion = 2 * (identity::versionMinor + 1);
// Patch 0 gives 0 and patch 3 gives 6. The minor version above adds one before doubling, so that 0
// gives 2 and never the zero that marks a development build.
constexpr int lv2MicroVersion = 2 * identity::versionPatch;

// The parts of an audio port's description that its index does not give. The symbol and name are
// written in quotes, but the designation goes out bare and must be a prefixed name.
struct AudioPort
{
    const char* symbol;
    const char* name;
    const char* designation;
};

// The position in the array is the channel number, so left comes first here and in the outputs:
// the port's index is computed from the same number.
constexpr AudioPort stereoInputs[] = {{"in_left", "Left In", "pg:left"},
                                      {"in_right", "Right In", "pg:right"}};
constexpr AudioPort stereoOutputs[] = {{"out_left", "Left Out", "pg:left"},
                                       {"out_right", "Right Out", "pg:right"}};
// Mono ports have tables of their own, because the symbol and designation differ from either
// stereo side.
constexpr AudioPort monoInputs[] = {{"in", "In", "pg:center"}};
constexpr AudioPort monoOutputs[] = {{"out", "Out", "pg:center"}};

// Returns the statements for one plug-in and its two port groups, without prefixes, so that dsp()
// can put several in one file.
std::string plugin(const lv2::Layout& layout)
{
    // Also the base of the group names: the #in and #out written below hang on it, which keeps the
    // two plug-ins' groups apart.
    const auto self = lv2::pluginUri(layout);
    // Picks tables, not the number of ports. The loop below runs to layout.channels, so the chosen
    // table must have at least that many entries.
    const bool isStereo = layout.channels == 2;
    const auto* inputs = isStereo ? stereoInputs : monoInputs;
    const auto* outputs = isStereo ? stereoOutputs : monoOutputs;
    const char* groupClass = isStereo ? "pg:StereoGroup" : "pg:MonoGroup";

    std::ostringstream out;
    out << uri(self) << "\n"
        << "    a lv2:Plugin , lv2:DelayPlugin , doap:Project ;\n"
        << "    doap:name \"" << layout.name << "\" ;\n"
        << "    rdfs:comment \"" << TESSARY_DESCRIPTION << "\" ;\n"
        << "    doap:license <http://spdx.org/licenses/GPL-3.0-or-later> ;\n"
        << "    doap:maintainer [\n"
        << "        a foaf:Organization ;\n"
        << "        foaf:name \"" << identity::vendor << "\" ;\n"
        << "        foaf:homepage " << uri(TESSARY_VENDOR_WEBSITE) << " ;\n"
        << "        foaf:mbox " << uri(TESSARY_VENDOR_EMAIL) << "\n"
        << "    ] ;\n"
        << "    lv2:minorVersion " << lv2MinorVersion << " ;\n"
        << "    lv2:microVersion " << lv2MicroVersion << " ;\n"
        << "    lv2:requiredFeature urid:map ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable ;\n"
        << "    lv2:extensionData state:interface ;\n"
        << "    ui:ui " << uri(lv2::uiUri) << " ;\n"
        << "    pg:mainInput " << uri(self + "#in") << " ;\n"
        << "    pg:mainOutput " << uri(self + "#out") << " ;\n"
        << "    lv2:port";
    // The first port follows lv2:port directly and later ones need a comma. The audio ports always
    // write theirs, which relies on the table having at least one parameter.
    const char* separator = " ";
    // Each port carries its parameter's own index, the number connectPort() stores it under. The
    // range is 0 to 1 for every control, the same ends setFromPort() holds values at.
    for (const auto& info : parameterTable)
    {
        out << separator << "[\n"
            << "        a lv2:InputPort , lv2:ControlPort ;\n"
            << "        lv2:index " << static_cast<int>(info.index) << " ;\n"
            << "        lv2:symbol \"" << info.name << "\" ;\n"
            << "        lv2:name \"" << info.displayName << "\" ;\n"
            << "        lv2:default " << decimal(info.defaultValue) << " ;\n"
            << "        lv2:minimum 0.0 ;\n"
            << "        lv2:maximum 1.0\n"
            << "    ]";
        separator = " , ";
    }
    // Inputs go before outputs, so the indices rise through the list. For N parameters, stereo
    // writes N and N+1, then N+2 and N+3.
    for (const bool isInput : {true, false})
        for (int channel = 0; channel < layout.channels; ++channel)
        {
            // Only the wording comes from the table; the index comes from the functions in
            // Lv2Ports.h that the binding uses too.
            const auto& port = (isInput ? inputs : outputs)[channel];
            out << " , [\n"
                << "        a " << (isInput ? "lv2:InputPort" : "lv2:OutputPort") << " , lv2:AudioPort ;\n"
                << "        lv2:index "
                << (isInput ? lv2::inputPort(channel) : lv2::outputPort(layout, channel)) << " ;\n"
                << "        lv2:symbol \"" << port.symbol << "\" ;\n"
                << "        lv2:name \"" << port.name << "\" ;\n"
                << "        pg:group " << uri(self + (isInput ? "#in" : "#out")) << " ;\n"
                << "        lv2:designation " << port.designation << "\n"
                << "    ]";
        }
    // The full stop closes the plug-in's statement. The groups that follow are subjects of their
    // own, and their names must match those in pg:mainInput, pg:mainOutput and each pg:group.
    out << " .\n\n";
    out << uri(self + "#in") << "\n"
        << "    a pg:InputGroup , " << groupClass << " ;\n"
        << "    lv2:symbol \"in\" ;\n"
        << "    rdfs:label \"Input\" .\n\n"
        << uri(self + "#out") << "\n"
        << "    a pg:OutputGroup , " << groupClass << " ;\n"
        << "    lv2:symbol \"out\" ;\n"
        << "    rdfs:label \"Output\" .\n\n";
    return out.str();
}

// A host reads this file first to learn what the bundle holds, and follows rdfs:seeAlso for the
// details, so it stays short.
std::string manifest()
{
    std::ostringstream out;
    out << prefixes;
    // Both plug-ins name the same binary; the host tells them apart by the URI in the descriptor
    // it gets from there.
    for (const auto& layout : lv2::layouts)
        out << uri(lv2::pluginUri(layout)) << "\n"
            << "    a lv2:Plugin ;\n"
            << "    lv2:binary <" << lv2::binaryName << "> ;\n"
            << "    rdfs:seeAlso <dsp.ttl> .\n\n";
    out << uri(lv2::uiUri) << "\n"
        << "    a ui:X11UI ;\n"
        << "    lv2:binary <" << lv2::binaryName << "> ;\n"
        << "    rdfs:seeAlso <ui.ttl> .\n";
    return out.str();
}

// The prefixes go in once, ahead of both plug-ins, as a single file holds them.
std::string dsp()
{
    std::string out = prefixes;
    for (const auto& layout : lv2::layouts)
        out += plugin(layout);
    return out;
}

// Fixed at the panel's size: nothing to resize, by the host or by the editor.
std::string editor()
{
    // The instance-access URI is written out in full because the prefix block has no entry for it.
    // The editor requires it, as it gets the processor from the plug-in's handle.
    std::ostringstream out;
    out << prefixes << uri(lv2::uiUri) << "\n"
        << "    a ui:X11UI ;\n"
        << "    lv2:binary <" << lv2::binaryName << "> ;\n"
        << "    lv2:requiredFeature ui:parent , ui:idleInterface , "
           "<http://lv2plug.in/ns/ext/instance-access> ;\n"
        << "    lv2:optionalFeature ui:touch , ui:fixedSize , ui:noUserResize ;\n"
        << "    lv2:extensionData ui:idleInterface .\n";
    return out.str();
}

// Replaces a file already there. The folder itself must exist, since opening a stream does not
// create one. Binary mode keeps the line ends the same on every platform.
bool write(const std::string& folder, const char* name, const std::string& text)
{
    std::ofstream file(folder + "/" + name, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes what is still buffered, so it comes before the test: a full disk may show
    // only here. A file that failed to open is caught by the same test.
    file.close();
    if (!file)
        std::cerr << "tessary-lv2-turtle: cannot write " << folder << "/" << name << "\n";
    return static_cast<bool>(file);
}
} // namespace

int main(int argc, char** argv)
{
    // Wrong usage exits with 2 and a failed write with 1, so a build can tell them apart.
    if (argc != 2)
    {
        std::cerr << "usage: tessary-lv2-turtle BUNDLE_FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    // Stops at the first file that fails; those already written stay in the folder, and the exit
    // code reports the failure.
    const bool written = write(folder, "manifest.ttl", manifest()) && write(folder, "dsp.ttl", dsp()) &&
                         write(folder, "ui.ttl", editor());
    return written ? 0 : 1;
}
