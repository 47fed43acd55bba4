/*
 * Runs a plug-in over a rendering's input and keeps the result in a binary file that can be read
 * back bit for bit. The writer and the reader mirror each other: both build floats, lists and byte
 * blocks on one little-endian 32-bit word, and each list is preceded by its count. The file has no
 * field names or offsets, so the two functions at the end must handle the fields in the same
 * order.
 */
#include "testing/Rendering.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tessary::host
{
namespace
{
// Eight characters with no terminating zero, so it is written and compared by its size, never as a
// C string.
constexpr char fileTag[8] = {'T', 'E', 'S', 'R', 'E', 'N', 'D', '1'};

class Writer
{
public:
    explicit Writer(const std::string& path) : file(path, std::ios::binary) {}

    // Shifting takes the low byte first whatever the machine's own byte order: 512 is written as
    // 0, 2, 0, 0.
    void word(std::uint32_t value)
    {
        for (int byte = 0; byte < 4; ++byte)
            file.put(static_cast<char>((value >> (8 * byte)) & 0xff));
    }
    // The float's bits are copied, not converted, so negative zero and NaN payloads are kept too.
    void number(float value)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        word(bits);
    }
    void numbers(const std::vector<float>& values)
    {
        word(static_cast<std::uint32_t>(values.size()));
        for (const float value : values)
            number(value);
    }
    void bytes(const std::vector<std::uint8_t>& values)
    {
        word(static_cast<std::uint32_t>(values.size()));
        file.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size()));
    }
    std::ofstream file;
};

class Reader
{
public:
    explicit Reader(const std::string& path) : file(path, std::ios::binary) {}

    std::uint32_t word()
    {
        unsigned char raw[4] = {};
        file.read(reinterpret_cast<char*>(raw), sizeof(raw));
        check();
        // Each byte is widened before its shift, since a plain int would overflow when a top byte
        // of 128 or more moves up 24 bits.
        return static_cast<std::uint32_t>(raw[0]) | static_cast<std::uint32_t>(raw[1]) << 8 |
               static_cast<std::uint32_t>(raw[2]) << 16 | static_cast<std::uint32_t>(raw[3]) << 24;
    }
    float number()
    {
        const std::uint32_t bits = word();
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
    std::vector<float> numbers()
    {
        std::vector<float> values(word());
        for (auto& value : values)
            value = number();
        return values;
    }
    std::vector<std::uint8_t> bytes()
    {
        std::vector<std::uint8_t> values(word());
        file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size()));
        check();
        return values;
    }
    // A read that ends early sets the stream's fail state, which this turns into an exception; an
    // empty block reads zero bytes and passes.
    void check() const
    {
        if (!file)
            throw std::runtime_error("rendering file is cut short");
    }
    std::ifstream file;
};
} // namespace

void render(Vst2Plugin& plugin, Rendering& rendering)
{
    for (size_t index = 0; index < rendering.parameters.size(); ++index)
        plugin.setParameter(static_cast<int>(index), rendering.parameters[index]);
    plugin.start(rendering.sampleRate, rendering.blockSize);

    // With 1000 frames and a block size of 512, the plug-in gets blocks of 512 and 488.
    renderBlocks(rendering, [&plugin](float** inputs, float** outputs, int frames)
                 { plugin.processReplacing(inputs, outputs, frames); });
    rendering.chunk = plugin.getChunk(false);
}

void writeRendering(const std::string& path, const Rendering& rendering)
{
    Writer writer(path);
    writer.file.write(fileTag, sizeof(fileTag));
    writer.number(rendering.sampleRate);
    writer.word(static_cast<std::uint32_t>(rendering.blockSize));
    writer.numbers(rendering.parameters);
    for (const auto* channel :
         {&rendering.inputLeft, &rendering.inputRight, &rendering.outputLeft, &rendering.outputRight})
        writer.numbers(*channel);
    writer.bytes(rendering.chunk);
    if (!writer.file)
        throw std::runtime_error("cannot write " + path);
}

Rendering readRendering(const std::string& path)
{
    Reader reader(path);
    char tag[sizeof(fileTag)] = {};
    reader.file.read(tag, sizeof(tag));
    // A file that could not be opened or is shorter than the tag ends here too, with the same
    // message.
    if (!reader.file || std::memcmp(tag, fileTag, sizeof(tag)) != 0)
        throw std::runtime_error(path + " is no rendering file");
    Rendering rendering;
    rendering.sampleRate = reader.number();
    rendering.blockSize = static_cast<int>(reader.word());
    rendering.parameters = reader.numbers();
    for (auto* channel :
         {&rendering.inputLeft, &rendering.inputRight, &rendering.outputLeft, &rendering.outputRight})
        *channel = reader.numbers();
    rendering.chunk = reader.bytes();
    return rendering;
}
} // namespace tessary::host
