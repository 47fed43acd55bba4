// Damaged audio files through the real renderer, as a musician's disk may hold them: seeded WAV, AIFF and
// FLAC files built byte by byte, then cut short at random points, given chunk sizes of 0, 0xFFFFFFFF,
// 0x7FFFF000 or more than the file holds, absurd rates, channel counts, depths and lengths, and random bit
// flips in their headers. tessary-render runs on each as a user runs it, under limits of memory and file
// size, and fails the file on a crash or other signal, a hang, an exit code other than 0 or 1, more than one
// line on stderr (an exit code of 1 must give exactly one), the raw text of an exception, an exit code of 0
// without an output file of the kind asked for, an output file left behind by a failed render, or any other
// file left in the output's folder. Now and then a file goes through undamaged, and must render unless it
// holds no frames: a file of no audio is refused in its one line.
//
//   file_fuzzer [--files N] [--seed S] [--render PATH] [--keep DIR] [--trace]
//
// File n of a run with seed S is made from seed S + n alone: `--seed S+n --files 1` makes it again as the
// first file. Each failing file is kept in DIR (default: file_fuzzer_failures in the working folder) under
// its seed, and the report names the seed, the damage and why it failed.

#include "tests/fuzz/FuzzSupport.h"
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using namespace tessary::fuzz;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Far more than the renderer needs for these short files, far less than a length or rate read from a
// damaged header would take if believed.
constexpr rlim_t memoryLimitBytes = rlim_t{1} << 30;
// The largest output a render of these files may write: the longest automatic tail at 192 kHz in stereo
// floats is 46 MB. A rate believed from a damaged header must not fill the disk.
constexpr rlim_t fileSizeLimitBytes = rlim_t{256} << 20;
// Healthy renders of these files take well under a second, several under the sanitizers.
constexpr auto renderTimeLimit = std::chrono::seconds(30);

enum class Kind
{
    chunkSize,
    rate,
    channels,
    depth,
    frames,
    blockSize,
    formatTag,
    extendedRate
};

// A field of a header the damage may set: where it lies in bits, how wide it is and its byte order.
struct Field
{
    std::string name;
    std::size_t bitOffset;
    int bits;
    bool littleEndian;
    Kind kind;
};

// Writes bytes and big-endian bit fields, and keeps where each named field lies.
class Writer
{
public:
    Bytes bytes;
    std::vector<Field> fields;

    std::size_t size() const { return bytes.size(); }

    void tag(const char* text)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(text[i]));
    }

    void little(std::uint64_t value, int count, const char* name = nullptr, Kind kind = Kind::chunkSize)
    {
        note(name, count * 8, true, kind);
        for (int i = 0; i < count; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    void big(std::uint64_t value, int count, const char* name = nullptr, Kind kind = Kind::chunkSize)
    {
        note(name, count * 8, false, kind);
        for (int i = count - 1; i >= 0; --i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    // MSB first, as FLAC packs its fields; whole bytes are appended as they fill.
    void bitsOf(std::uint64_t value, int count, const char* name = nullptr, Kind kind = Kind::chunkSize)
    {
        if (name != nullptr)
            fields.push_back(
                {name, bytes.size() * 8 + static_cast<std::size_t>(pendingCount), count, false, kind});
        for (int i = count - 1; i >= 0; --i)
        {
            pending =
                static_cast<std::uint8_t>(static_cast<std::uint64_t>(pending) << 1 | ((value >> i) & 1));
            if (++pendingCount == 8)
            {
                bytes.push_back(pending);
                pending = 0;
                pendingCount = 0;
            }
        }
    }

    void alignToByte()
    {
        while (pendingCount != 0)
            bitsOf(0, 1);
    }

    // A 32-bit size written now and filled in by close(): the bytes written after it.
    std::size_t openSize(bool littleEndian, const char* name)
    {
        const auto at = bytes.size();
        if (littleEndian)
            little(0, 4, name);
        else
            big(0, 4, name);
        return at;
    }

    void close(std::size_t at, bool littleEndian)
    {
        const auto value = static_cast<std::uint32_t>(bytes.size() - at - 4);
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(value >> (littleEndian ? 8 * i : 8 * (3 - i)));
    }

private:
    void note(const char* name, int bits, bool littleEndian, Kind kind)
    {
        if (name != nullptr)
            fields.push_back({name, bytes.size() * 8, bits, littleEndian, kind});
    }

    std::uint8_t pending = 0;
    int pendingCount = 0;
};

struct AudioFile
{
    std::string extension;
    std::string description;
    Bytes bytes;
    std::vector<Field> fields;
    std::size_t headerBytes = 0; // where the first sample lies
    std::size_t frames = 0;
};

constexpr std::array<double, 9> rates{8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 192000};

// Signed integer samples of the given depth: noise at a quarter of full scale.
std::int64_t sampleValue(Dice& dice, int depth)
{
    const auto full = static_cast<double>((std::int64_t{1} << (depth - 1)) - 1);
    return static_cast<std::int64_t>(std::lround((dice.unit() - 0.5f) * 0.5 * full));
}

struct Encoding
{
    int depth;
    bool isFloat;
    bool littleEndian;
    bool unsignedBytes; // WAV's 8 bits
};

void writeSamples(Writer& out, Dice& dice, const Encoding& encoding, std::size_t count)
{
    const auto [depth, isFloat, littleEndian, unsignedBytes] = encoding;
    for (std::size_t i = 0; i < count; ++i)
    {
        if (isFloat)
        {
            const float value = (dice.unit() - 0.5f) * 0.5f;
            std::uint32_t word;
            std::memcpy(&word, &value, sizeof word);
            littleEndian ? out.little(word, 4) : out.big(word, 4);
        }
        else if (unsignedBytes)
            out.little(static_cast<std::uint64_t>(sampleValue(dice, 8) + 128), 1);
        else
        {
            const auto word = static_cast<std::uint64_t>(sampleValue(dice, depth));
            littleEndian ? out.little(word, depth / 8) : out.big(word, depth / 8);
        }
    }
}

// A chunk of text or padding, of odd length now and then, padded to an even size as RIFF and AIFF ask.
void extraChunk(Writer& out, Dice& dice, const char* id, bool littleEndian, const char* name)
{
    out.tag(id);
    const auto size = out.openSize(littleEndian, name);
    for (int length = dice.between(1, 40); length > 0; --length)
        out.bytes.push_back(static_cast<std::uint8_t>(dice.between('a', 'z')));
    out.close(size, littleEndian);
    if (out.size() % 2 != 0)
        out.bytes.push_back(0);
}

AudioFile makeWav(Dice& dice, int channels, double rate, std::size_t frames)
{
    static constexpr std::array<std::pair<int, bool>, 6> encodings{
        {{8, false}, {16, false}, {24, false}, {32, false}, {32, true}, {16, false}}};
    const auto [depth, isFloat] = dice.pick(encodings);
    const bool extensible = dice.chance(0.25);
    const int blockAlign = channels * depth / 8;
    Writer out;
    out.tag("RIFF");
    const auto riff = out.openSize(true, "RIFF size");
    out.tag("WAVE");
    if (dice.chance(0.3))
        extraChunk(out, dice, "JUNK", true, "JUNK size");
    out.tag("fmt ");
    const auto format = out.openSize(true, "fmt size");
    out.little(extensible ? 0xFFFE : isFloat ? 3 : 1, 2, "format tag", Kind::formatTag);
    out.little(static_cast<std::uint64_t>(channels), 2, "channels", Kind::channels);
    out.little(static_cast<std::uint64_t>(rate), 4, "sample rate", Kind::rate);
    out.little(static_cast<std::uint64_t>(rate) * static_cast<std::uint64_t>(blockAlign), 4,
               "bytes per second", Kind::chunkSize);
    out.little(static_cast<std::uint64_t>(blockAlign), 2, "block align", Kind::blockSize);
    out.little(static_cast<std::uint64_t>(depth), 2, "bits per sample", Kind::depth);
    if (extensible)
    {
        out.little(22, 2, "extension size", Kind::chunkSize);
        out.little(static_cast<std::uint64_t>(depth), 2, "valid bits", Kind::depth);
        out.little(channels == 1 ? 4 : 3, 4, "channel mask", Kind::channels);
        out.little(isFloat ? 3 : 1, 2, "sub-format", Kind::formatTag);
        static constexpr std::array<std::uint8_t, 14> guidTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        for (const auto byte : guidTail)
            out.bytes.push_back(byte);
    }
    out.close(format, true);
    if (isFloat)
    {
        out.tag("fact");
        out.little(4, 4, "fact size");
        out.little(frames, 4, "fact frames", Kind::frames);
    }
    out.tag("data");
    const auto data = out.openSize(true, "data size");
    const auto headerBytes = out.size();
    writeSamples(out, dice, {depth, isFloat, true, depth == 8}, frames * static_cast<std::size_t>(channels));
    out.close(data, true);
    if (out.size() % 2 != 0)
        out.bytes.push_back(0);
    if (dice.chance(0.3))
        extraChunk(out, dice, "LIST", true, "LIST size");
    out.close(riff, true);
    const auto kind =
        std::string(isFloat ? "float" : "PCM") + std::to_string(depth) + (extensible ? " extensible" : "");
    return {"wav", "WAV " + kind, std::move(out.bytes), std::move(out.fields), headerBytes};
}

// The 80-bit extended float AIFF gives its rate in.
void extendedRate(Writer& out, double rate)
{
    int exponent = 0;
    const double fraction = std::frexp(rate, &exponent); // rate = fraction * 2^exponent, fraction in [0.5, 1)
    out.big(static_cast<std::uint64_t>(16383 + exponent - 1), 2, "rate exponent", Kind::extendedRate);
    out.big(static_cast<std::uint64_t>(std::ldexp(fraction, 64)), 8, "rate mantissa", Kind::extendedRate);
}

AudioFile makeAiff(Dice& dice, int channels, double rate, std::size_t frames)
{
    // Plain AIFF, and AIFC uncompressed, byte-swapped or in floats.
    static constexpr std::array<const char*, 4> kinds{"AIFF", "NONE", "sowt", "fl32"};
    const std::string kind = dice.pick(kinds);
    const bool aifc = kind != "AIFF", isFloat = kind == "fl32";
    const int depth = isFloat ? 32 : dice.pick(std::array<int, 4>{8, 16, 24, 32});
    Writer out;
    out.tag("FORM");
    const auto form = out.openSize(false, "FORM size");
    out.tag(aifc ? "AIFC" : "AIFF");
    if (aifc)
    {
        out.tag("FVER");
        out.big(4, 4, "FVER size");
        out.big(0xA2805140, 4);
    }
    out.tag("COMM");
    const auto common = out.openSize(false, "COMM size");
    out.big(static_cast<std::uint64_t>(channels), 2, "channels", Kind::channels);
    out.big(frames, 4, "frames", Kind::frames);
    out.big(static_cast<std::uint64_t>(depth), 2, "sample size", Kind::depth);
    extendedRate(out, rate);
    if (aifc)
    {
        out.tag(kind.c_str());
        out.fields.push_back({"compression", (out.size() - 4) * 8, 32, false, Kind::formatTag});
        out.bytes.push_back(0); // an empty name, padded to an even length
        out.bytes.push_back(0);
    }
    out.close(common, false);
    if (dice.chance(0.3))
        extraChunk(out, dice, dice.chance(0.5) ? "NAME" : "ANNO", false, "text chunk size");
    out.tag("SSND");
    const auto sound = out.openSize(false, "SSND size");
    out.big(0, 4, "SSND offset", Kind::chunkSize);
    out.big(0, 4, "SSND block size", Kind::blockSize);
    const auto headerBytes = out.size();
    writeSamples(out, dice, {depth, isFloat, kind == "sowt", false},
                 frames * static_cast<std::size_t>(channels));
    out.close(sound, false);
    if (out.size() % 2 != 0)
        out.bytes.push_back(0);
    out.close(form, false);
    return {"aiff", (aifc ? "AIFC " + kind + " " : std::string("AIFF ")) + std::to_string(depth) + "-bit",
            std::move(out.bytes), std::move(out.fields), headerBytes};
}

std::uint8_t crc8(const Bytes& bytes, std::size_t from, std::size_t to)
{
    std::uint8_t crc = 0;
    for (std::size_t i = from; i < to; ++i)
    {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

std::uint16_t crc16(const Bytes& bytes, std::size_t from, std::size_t to)
{
    std::uint16_t crc = 0;
    for (std::size_t i = from; i < to; ++i)
    {
        crc = static_cast<std::uint16_t>(crc ^ bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// FLAC with verbatim subframes: every field of the stream's header and of each frame's is ours to set.
AudioFile makeFlac(Dice& dice, int channels, double rate, std::size_t frames)
{
    const int depth = dice.pick(std::array<int, 3>{8, 16, 24});
    const auto blockSize = static_cast<std::size_t>(dice.pick(std::array<int, 3>{192, 1152, 4096}));
    const bool padding = dice.chance(0.4);
    Writer out;
    out.tag("fLaC");
    out.bitsOf(padding ? 0 : 1, 1, "last metadata flag", Kind::formatTag);
    out.bitsOf(0, 7, "metadata type", Kind::formatTag);
    out.bitsOf(34, 24, "STREAMINFO length", Kind::chunkSize);
    out.bitsOf(blockSize, 16, "minimum block size", Kind::blockSize);
    out.bitsOf(blockSize, 16, "maximum block size", Kind::blockSize);
    out.bitsOf(0, 24, "minimum frame size", Kind::chunkSize);
    out.bitsOf(0, 24, "maximum frame size", Kind::chunkSize);
    out.bitsOf(static_cast<std::uint64_t>(rate), 20, "sample rate", Kind::rate);
    out.bitsOf(static_cast<std::uint64_t>(channels - 1), 3, "channels - 1", Kind::channels);
    out.bitsOf(static_cast<std::uint64_t>(depth - 1), 5, "bits per sample - 1", Kind::depth);
    out.bitsOf(frames, 36, "total samples", Kind::frames);
    for (int i = 0; i < 16; ++i)
        out.bitsOf(0, 8); // no signature of the audio
    if (padding)
    {
        out.bitsOf(1, 1);
        out.bitsOf(1, 7); // PADDING
        const auto length = static_cast<std::uint64_t>(dice.between(0, 64));
        out.bitsOf(length, 24, "PADDING length", Kind::chunkSize);
        for (std::uint64_t i = 0; i < length; ++i)
            out.bitsOf(0, 8);
    }
    const auto headerBytes = out.size();
    for (std::size_t first = 0, number = 0; first < frames; first += blockSize, ++number)
    {
        const auto count = std::min(blockSize, frames - first);
        const auto start = out.size();
        const bool firstFrame = number == 0;
        out.bitsOf(0x3FFE, 14); // sync
        out.bitsOf(0, 1);
        out.bitsOf(0, 1); // fixed block size
        out.bitsOf(7, 4, firstFrame ? "frame block size code" : nullptr,
                   Kind::blockSize);                                            // 16 bits at the end
        out.bitsOf(0, 4, firstFrame ? "frame rate code" : nullptr, Kind::rate); // the header's rate
        out.bitsOf(static_cast<std::uint64_t>(channels - 1), 4, firstFrame ? "frame channels" : nullptr,
                   Kind::channels);
        out.bitsOf(0, 3, firstFrame ? "frame depth code" : nullptr, Kind::depth); // the header's depth
        out.bitsOf(0, 1);
        // The frame number, UTF-8 coded; these files hold fewer than 2048 frames.
        if (number < 0x80)
            out.bitsOf(number, 8);
        else
        {
            out.bitsOf(0xC0 | (number >> 6), 8);
            out.bitsOf(0x80 | (number & 0x3F), 8);
        }
        out.bitsOf(count - 1, 16, firstFrame ? "frame block size" : nullptr, Kind::blockSize);
        out.bitsOf(crc8(out.bytes, start, out.size()), 8);
        for (int channel = 0; channel < channels; ++channel)
        {
            out.bitsOf(0, 1);
            out.bitsOf(1, 6); // verbatim
            out.bitsOf(0, 1);
            for (std::size_t i = 0; i < count; ++i)
                out.bitsOf(static_cast<std::uint64_t>(sampleValue(dice, depth)), depth);
        }
        out.alignToByte();
        out.bitsOf(crc16(out.bytes, start, out.size()), 16);
    }
    return {"flac", "FLAC " + std::to_string(depth) + "-bit, blocks of " + std::to_string(blockSize),
            std::move(out.bytes), std::move(out.fields), headerBytes};
}

std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Every bit the field holds set.
std::uint64_t allOnes(const Field& field)
{
    return field.bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << field.bits) - 1;
}

void setField(Bytes& bytes, const Field& field, std::uint64_t value)
{
    if (field.littleEndian)
    {
        const auto at = field.bitOffset / 8;
        for (int i = 0; i < field.bits / 8 && at + static_cast<std::size_t>(i) < bytes.size(); ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        return;
    }
    for (int i = 0; i < field.bits; ++i)
    {
        const auto bit = field.bitOffset + static_cast<std::size_t>(i);
        if (bit / 8 >= bytes.size())
            break;
        const auto shift = 7 - static_cast<int>(bit % 8);
        const auto one = static_cast<std::uint8_t>(1u << shift);
        if ((value >> (field.bits - 1 - i)) & 1)
            bytes[bit / 8] |= one;
        else
            bytes[bit / 8] &= static_cast<std::uint8_t>(~one);
    }
}

// What the field holds; bits cut off the file read as zeros.
std::uint64_t readField(const Bytes& bytes, const Field& field)
{
    const auto byteAt = [&](std::size_t index)
    { return index < bytes.size() ? bytes[index] : std::uint8_t{0}; };
    std::uint64_t value = 0;
    if (field.littleEndian)
    {
        for (int i = field.bits / 8 - 1; i >= 0; --i)
            value = value << 8 | byteAt(field.bitOffset / 8 + static_cast<std::size_t>(i));
        return value;
    }
    for (int i = 0; i < field.bits; ++i)
    {
        const auto bit = field.bitOffset + static_cast<std::size_t>(i);
        value = value << 1 | ((byteAt(bit / 8) >> (7 - bit % 8)) & 1);
    }
    return value;
}

// An absurd value for a field of its kind: the extremes a damaged or hostile header gives.
std::uint64_t absurdValue(Dice& dice, const Field& field, std::uint64_t current)
{
    const auto all = allOnes(field);
    switch (field.kind)
    {
        case Kind::chunkSize:
        {
            const std::array<std::uint64_t, 7> sizes{0,
                                                     0xFFFFFFFF,
                                                     0x7FFFF000,
                                                     0x80000000,
                                                     current +
                                                         static_cast<std::uint64_t>(dice.between(1, 1 << 20)),
                                                     current > 0 ? current - 1 : 1,
                                                     current | 1};
            return dice.pick(sizes);
        }
        case Kind::rate:
            return dice.pick(
                std::array<std::uint64_t, 8>{0, 1, 2, 7, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFF000, all});
        case Kind::channels: return dice.pick(std::array<std::uint64_t, 8>{0, 1, 2, 3, 7, 8, 255, all});
        case Kind::depth: return dice.pick(std::array<std::uint64_t, 9>{0, 1, 4, 7, 12, 20, 33, 64, all});
        case Kind::frames:
            return dice.pick(std::array<std::uint64_t, 6>{0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFF000, all});
        case Kind::blockSize: return dice.pick(std::array<std::uint64_t, 6>{0, 1, 3, 15, 0x7FFF, all});
        case Kind::formatTag:
            return dice.chance(0.5) ? dice.bits() : dice.pick(std::array<std::uint64_t, 4>{0, 1, 3, all});
        case Kind::extendedRate:
            // The exponent of infinity or NaN, of the tiniest and the largest numbers; or any mantissa.
            return field.bits == 16
                       ? dice.pick(std::array<std::uint64_t, 6>{0x7FFF, 0xFFFF, 0, 1, 0x7FFE, 0x4040})
                       : dice.pick(std::array<std::uint64_t, 4>{0, 1, all, dice.bits()});
    }
    return all;
}

// One to three damages, described for the report. Undamaged now and then: such a file must render.
std::string damage(Dice& dice, AudioFile& file)
{
    if (dice.chance(0.05))
        return "undamaged";
    std::string what;
    const auto append = [&](const std::string& text) { what += (what.empty() ? "" : "; ") + text; };
    for (int count = dice.between(1, 3); count > 0; --count)
    {
        switch (dice.between(0, 5))
        {
            case 0:
            case 1:
            {
                const auto& field = dice.pickFrom(file.fields);
                const auto before = readField(file.bytes, field);
                const auto value = absurdValue(dice, field, before) & allOnes(field);
                setField(file.bytes, field, value);
                append(field.name + " " + hex(before) + " -> " + hex(value));
                break;
            }
            case 2:
            {
                const auto flips = dice.between(1, 8);
                for (int i = 0; i < flips; ++i)
                    file.bytes[static_cast<std::size_t>(
                        dice.between(0, static_cast<int>(file.headerBytes) - 1))] ^=
                        static_cast<std::uint8_t>(1 << dice.between(0, 7));
                append(std::to_string(flips) + " bits flipped in the header");
                break;
            }
            case 3:
            {
                // Mostly within the header or just after it, where readers decide what the file holds.
                const auto limit =
                    dice.chance(0.6) ? std::min(file.bytes.size(), file.headerBytes + 16) : file.bytes.size();
                const auto cut = static_cast<std::size_t>(dice.between(0, static_cast<int>(limit)));
                append("cut to " + std::to_string(cut) + " of " + std::to_string(file.bytes.size()) +
                       " bytes");
                file.bytes.resize(cut);
                break;
            }
            case 4:
            {
                const auto flips = dice.between(1, 32);
                for (int i = 0; i < flips && !file.bytes.empty(); ++i)
                    file.bytes[static_cast<std::size_t>(
                        dice.between(0, static_cast<int>(file.bytes.size()) - 1))] ^=
                        static_cast<std::uint8_t>(1 << dice.between(0, 7));
                append(std::to_string(flips) + " bits flipped anywhere");
                break;
            }
            default:
            {
                const auto extra = static_cast<std::size_t>(dice.between(1, 4096));
                for (std::size_t i = 0; i < extra; ++i)
                    file.bytes.push_back(static_cast<std::uint8_t>(dice.between(0, 255)));
                append(std::to_string(extra) + " random bytes appended");
                break;
            }
        }
        if (file.bytes.size() <= file.headerBytes)
            file.headerBytes = std::max<std::size_t>(file.bytes.size(), 1);
        if (file.bytes.empty())
            break;
    }
    return what;
}

AudioFile makeFile(Dice& dice)
{
    const int channels = dice.between(1, 2);
    const double rate = dice.pick(rates);
    const auto frames =
        static_cast<std::size_t>(dice.chance(0.1) ? dice.between(0, 3) : dice.between(1, 20000));
    auto file = dice.chance(1.0 / 3) ? makeWav(dice, channels, rate, frames)
                : dice.chance(0.5)   ? makeAiff(dice, channels, rate, frames)
                                     : makeFlac(dice, channels, rate, frames);
    file.frames = frames;
    file.description += ", " + std::string(channels == 1 ? "mono" : "stereo") + ", " +
                        std::to_string(static_cast<int>(rate)) + " Hz, " + std::to_string(frames) + " frames";
    return file;
}

struct Outcome
{
    int exitCode = -1;
    int signalNumber = 0;
    bool timedOut = false;
    std::string errors;
    double seconds = 0;
};

// The environment of the renderer: ours, with the sanitizers' runtimes told to report an error with an exit
// code of their own (their default, 1, is the renderer's for a file it cannot use) and, since they reserve
// more address space than any limit allows, to keep the memory limit themselves.
std::vector<std::string> childEnvironment()
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
#if defined(__SANITIZE_ADDRESS__)
    const std::pair<const char*, const char*> additions[] = {
        {"ASAN_OPTIONS=",
         "exitcode=86:allocator_may_return_null=1:max_allocation_size_mb=1024:hard_rss_limit_mb=1024"},
        {"UBSAN_OPTIONS=", "exitcode=86"}};
    for (const auto& [prefix, options] : additions)
    {
        auto found = std::find_if(environment.begin(), environment.end(),
                                  [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
        if (found == environment.end())
            environment.push_back(std::string(prefix) + options);
        else
            *found += std::string(":") + options;
    }
#endif
    return environment;
}

// AddressSanitizer notes each allocation it refuses on stderr, where without it the allocation fails
// silently: the renderer's own lines are what remains.
std::string renderersLines(const std::string& errors)
{
#if defined(__SANITIZE_ADDRESS__)
    std::string kept;
    for (std::size_t start = 0; start < errors.size();)
    {
        const auto end = std::min(errors.find('\n', start), errors.size());
        const auto line = errors.substr(start, end + 1 - start);
        if (line.find("AddressSanitizer failed to allocate") == std::string::npos)
            kept += line;
        start = end + 1;
    }
    return kept;
#else
    return errors;
#endif
}

// Runs the renderer with stderr to a pipe, stdout and stdin to /dev/null, under the memory and file size
// limits; kills it when it outlives the time limit.
Outcome run(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int errorPipe[2];
    if (pipe(errorPipe) != 0)
    {
        std::perror("pipe");
        std::exit(70);
    }
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, STDIN_FILENO);
        dup2(nothing, STDOUT_FILENO);
        dup2(errorPipe[1], STDERR_FILENO);
        close(errorPipe[0]);
#if !defined(__SANITIZE_ADDRESS__)
        const rlimit limit{memoryLimitBytes, memoryLimitBytes};
        setrlimit(RLIMIT_AS, &limit);
#endif
        const rlimit fileSize{fileSizeLimitBytes, fileSizeLimitBytes};
        setrlimit(RLIMIT_FSIZE, &fileSize);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(errorPipe[1]);
    Outcome outcome;
    const auto deadline = started + renderTimeLimit;
    int fd = errorPipe[0];
    char buffer[4096];
    while (fd >= 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            outcome.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd poller{fd, POLLIN, 0};
        if (poll(&poller, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const auto got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            outcome.errors.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
        {
            close(fd);
            fd = -1;
        }
    }
    if (fd >= 0)
        close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signalNumber = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.errors = renderersLines(outcome.errors);
    return outcome;
}

// Texts an exception's what() or the runtime prints, which a user must never see.
constexpr std::array<const char*, 11> rawTexts{
    "std::",        "bad_alloc",        "basic_string", "terminate called", "vector::", "length_error",
    "out_of_range", "invalid_argument", "logic_error",  "bad_array_new",    "what()"};

// What the output file begins with: "RIFF....WAVE" or "fLaC" when it is one the renderer writes.
std::string outputKind(const fs::path& output)
{
    std::ifstream stream(output, std::ios::binary);
    char head[12]{};
    stream.read(head, sizeof head);
    if (stream.gcount() == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
        std::memcmp(head + 8, "WAVE", 4) == 0)
        return ".wav";
    if (stream.gcount() >= 4 && std::memcmp(head, "fLaC", 4) == 0)
        return ".flac";
    return "";
}

// Why the render of a file fails, or nothing.
std::optional<std::string> judge(const Outcome& outcome, bool undamaged, const fs::path& output,
                                 const std::string& leftBehind)
{
    const auto lines = std::count(outcome.errors.begin(), outcome.errors.end(), '\n') +
                       (!outcome.errors.empty() && outcome.errors.back() != '\n' ? 1 : 0);
    const auto quotedErrors = [&]
    {
        auto text = outcome.errors.substr(0, 600);
        for (auto& c : text)
            if (c == '\n')
                c = '|';
        return " (stderr: \"" + text + "\")";
    };
    if (outcome.timedOut)
        return "did not finish within " + std::to_string(renderTimeLimit.count()) + " s" + quotedErrors();
    if (outcome.signalNumber != 0)
        return "ended by signal " + std::to_string(outcome.signalNumber) + " (" +
               strsignal(outcome.signalNumber) + ")" + quotedErrors();
    if (outcome.exitCode != 0 && outcome.exitCode != 1)
        return "exit code " + std::to_string(outcome.exitCode) + quotedErrors();
    for (const char* raw : rawTexts)
        if (outcome.errors.find(raw) != std::string::npos)
            return std::string("the raw text of an exception, \"") + raw + "\", on stderr" + quotedErrors();
    if (lines > 1)
        return std::to_string(lines) + " lines on stderr" + quotedErrors();
    if (outcome.exitCode == 1 && lines != 1)
        return "exit code 1 without a line on stderr";
    const bool outputExists = fs::exists(output);
    if (outcome.exitCode == 0 && outputExists && outputKind(output) != output.extension().string())
        return "exit code 0 with an output file that is not a " + output.extension().string().substr(1) +
               " file";
    if (outcome.exitCode == 0 && !outputExists)
        return "exit code 0 without an output file" + quotedErrors();
    if (outcome.exitCode == 1 && outputExists)
        return "exit code 1 left an output file behind" + quotedErrors();
    if (undamaged && outcome.exitCode != 0)
        return "an undamaged file did not render" + quotedErrors();
    if (!leftBehind.empty())
        return "left " + leftBehind + " behind";
    return std::nullopt;
}

// The renderer's options for one file: mostly no tail, so the file alone decides the work, and now and then
// a rate change, another depth, another block size or the automatic tail.
std::vector<std::string> renderArguments(Dice& dice, const fs::path& input, const fs::path& output)
{
    std::vector<std::string> arguments{input.string(), "--output", output.string(), "--force"};
    if (!dice.chance(0.1))
        arguments.insert(arguments.end(), {"--tail", dice.chance(0.5) ? "0" : "0.05"});
    if (dice.chance(0.2))
        arguments.insert(arguments.end(), {"--rate", dice.chance(0.5) ? "44100" : "96000"});
    if (dice.chance(0.2))
        arguments.insert(arguments.end(), {"--bits", dice.chance(0.5) ? "16" : "24"});
    if (dice.chance(0.2))
        arguments.insert(arguments.end(), {"--block", std::to_string(dice.between(1, 8192))});
    return arguments;
}

std::string commandLine(const std::vector<std::string>& arguments)
{
    std::string line = "tessary-render";
    for (const auto& argument : arguments)
        line += " " + argument;
    return line;
}
} // namespace

int main(int argc, char** argv)
{
    long files = 300;
    std::string renderer = TESSARY_RENDER_PATH;
    fs::path keep = "file_fuzzer_failures";
    const auto options = parseOptions(argc, argv,
                                      [&](const std::string& name, const std::string& value)
                                      {
                                          if (name == "--files")
                                              files = std::stol(value);
                                          else if (name == "--render")
                                              renderer = value;
                                          else if (name == "--keep")
                                              keep = value;
                                          else
                                              return false;
                                          return true;
                                      });
    if (!options)
    {
        std::fprintf(stderr, "usage: %s [--files N] [--seed S] [--render PATH] [--keep DIR] [--trace]\n",
                     argv[0]);
        return 64;
    }
    const std::uint64_t seed = options->chosenSeed();

    auto folderTemplate = (fs::temp_directory_path() / "tessary-file-fuzzer-XXXXXX").string();
    if (mkdtemp(folderTemplate.data()) == nullptr)
    {
        std::perror("mkdtemp");
        return 70;
    }
    const fs::path folder = folderTemplate;
    const auto environment = childEnvironment();
    int failures = 0;
    long rendered = 0, refused = 0;
    double longest = 0;
    std::uint64_t longestSeed = seed;
    for (long index = 0; index < files; ++index)
    {
        const std::uint64_t fileSeed = seed + static_cast<std::uint64_t>(index);
        Dice dice(fileSeed);
        auto file = makeFile(dice);
        const auto damageDone = damage(dice, file);
        const auto input = folder / ("seed-" + std::to_string(fileSeed) + "." + file.extension);
        const auto output = folder / (dice.chance(0.5) ? "out.wav" : "out.flac");
        std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.bytes.data()),
                   static_cast<std::streamsize>(file.bytes.size()));
        const auto arguments = renderArguments(dice, input, output);
        if (options->trace)
            std::fprintf(stderr, "file %ld (seed %llu): %s; %s\n  %s\n", index,
                         static_cast<unsigned long long>(fileSeed), file.description.c_str(),
                         damageDone.c_str(), commandLine(arguments).c_str());
        fs::remove(output);
        const auto outcome = run(renderer, arguments, environment);
        if (outcome.seconds > longest)
        {
            longest = outcome.seconds;
            longestSeed = fileSeed;
        }
        std::string leftBehind;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path() != input && entry.path() != output)
                leftBehind += (leftBehind.empty() ? "" : ", ") + entry.path().filename().string();
        rendered += outcome.exitCode == 0 && outcome.signalNumber == 0 && !outcome.timedOut;
        refused += outcome.exitCode == 1;
        const auto failure = judge(outcome, damageDone == "undamaged" && file.frames > 0, output, leftBehind);
        if (failure)
        {
            ++failures;
            fs::create_directories(keep);
            const auto kept = keep / input.filename();
            fs::copy_file(input, kept, fs::copy_options::overwrite_existing);
            std::fprintf(
                stderr,
                "FAILURE file %ld (seed %llu): %s; %s\n  %s\n  kept as %s; again: file_fuzzer --seed %llu "
                "--files 1\n  %s\n",
                index, static_cast<unsigned long long>(fileSeed), file.description.c_str(),
                damageDone.c_str(), failure->c_str(), fs::absolute(kept).c_str(),
                static_cast<unsigned long long>(fileSeed), commandLine(arguments).c_str());
        }
        for (const auto& entry : fs::directory_iterator(folder))
            fs::remove_all(entry.path());
    }
    fs::remove_all(folder);
    std::printf(
        "%ld files (%ld rendered, %ld refused), %d failures (seed %llu); longest render %.2f s (seed %llu)\n",
        files, rendered, refused, failures, static_cast<unsigned long long>(seed), longest,
        static_cast<unsigned long long>(longestSeed));
    return failures == 0 ? 0 : 1;
}
