/*
 * Turns a WAV, AIFF or FLAC file into float samples, one array per channel, and throws a
 * RenderError for what it cannot render. openAudioFile judges the first 12 bytes and passes the
 * open InputFile to openWav, openAiff or FlacReader, which own it from then on. The first two walk
 * the file's chunks, check the declared format against the sizes and build a PcmReader over the
 * raw samples; FlacReader has libFLAC call back with decoded frames and hands them out piece by
 * piece. Callers repeat read() until it answers 0, and then framesMissing holds how many promised
 * frames never came. Both readers keep their place between calls and only move forward.
 */
#include "tools/render/AudioFileReader.h"

#include "tools/render/RenderOptions.h"
#include <FLAC/stream_decoder.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace tessary::render
{
namespace
{
// `what` continues the sentence that the quoted path begins, so it starts with a verb: "'a.wav' is
// empty".
[[noreturn]] void refuse(const std::string& path, const std::string& what)
{
    throw RenderError("'" + path + "' " + what, fileExitCode);
}

// Bytes 44 AC give 0xAC44, which is 44100. `size` may be at most 4, as the result has 32 bits.
std::uint32_t little(const unsigned char* bytes, int size)
{
    std::uint32_t value = 0;
    // Runs from the last byte down, because the last one is the most significant.
    for (int i = size; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

// The mirror of little(): bytes AC 44 give 44100. The same limit of 4 bytes holds.
std::uint32_t big(const unsigned char* bytes, int size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// A chunk's name as text, even when damage made it bytes that are not letters.
std::string chunkName(const unsigned char* id)
{
    std::string name;
    // std::isprint needs a value in the range of unsigned char, which is why the name is passed as
    // unsigned bytes. An id of 64 61 00 61 comes out as "da?a".
    for (int i = 0; i < 4; ++i)
        name += std::isprint(id[i]) != 0 ? static_cast<char>(id[i]) : '?';
    return name;
}

// Whole rates print without a fraction or exponent, so 192000 does not turn into "192000.000000";
// others, NaN included, go through %g.
std::string rateText(double rate)
{
    // The finite and magnitude tests keep the cast to long long within its range; converting a NaN
    // or a huge double would be undefined.
    if (std::isfinite(rate) && rate == std::floor(rate) && std::abs(rate) < 1.0e15)
        return std::to_string(static_cast<long long>(rate));
    char text[32];
    std::snprintf(text, sizeof(text), "%g", rate);
    return text;
}

// Shared by the three formats. Its limit of two channels is also what FlacReader relies on when it
// indexes its buffers.
void checkLayout(const std::string& path, long long channels, double rate)
{
    if (channels < 1 || channels > 2)
        refuse(path, "has " + std::to_string(channels) + " channels; Tessary renders mono and stereo files");
    // Written as a negated range so that NaN fails too: extendedRate() answers NaN for rates it
    // cannot express, and each comparison with NaN is false.
    if (!(rate >= lowestFileRate && rate <= highestFileRate))
        refuse(path, "declares a sample rate of " + rateText(rate) + " Hz; Tessary renders files of " +
                         rateText(lowestFileRate) + " to " + rateText(highestFileRate) + " Hz");
}

// Owns the stdio stream until release() gives it away. Failed reads throw, while running into the
// end of the file just yields a short count.
class InputFile
{
public:
    explicit InputFile(const std::string& pathToOpen)
        : path(pathToOpen), stream(std::fopen(path.c_str(), "rb"))
    {
        // The null test comes first, since fileno() needs an open stream.
        struct stat info = {};
        if (stream == nullptr || fstat(fileno(stream), &info) != 0)
            failed();
        size = static_cast<long long>(info.st_size);
    }

    ~InputFile()
    {
        // Null after release(), when the new owner does the closing.
        if (stream != nullptr)
            std::fclose(stream);
    }

    // A copy would close the same stream twice.
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads up to `count` bytes from `offset` on; answers how many the file held.
    size_t readAt(long long offset, void* destination, size_t count)
    {
        if (fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0)
            failed();
        return readOn(destination, count);
    }

    // Continues where the last read stopped, which spares sequential readers a seek for each
    // block.
    size_t readOn(void* destination, size_t count)
    {
        const auto got = std::fread(destination, 1, count, stream);
        // A short count alone may be the end of the file; only the stream's error flag makes it a
        // failure.
        if (got < count && std::ferror(stream) != 0)
            failed();
        return got;
    }

    // Hands the stream on, at its start, to whoever closes it.
    std::FILE* release()
    {
        // openAudioFile has already read the first bytes to recognise the format, and the next
        // owner must see them again. No read may follow on this object, as its stream is null
        // afterwards.
        std::rewind(stream);
        return std::exchange(stream, nullptr);
    }

    // Declared before `stream` on purpose: members are initialised in declaration order, and the
    // fopen() call uses this copy of the path.
    const std::string path;
    long long size = 0;

private:
    // Takes its reason from errno, so it has to be called directly after the call that failed.
    [[noreturn]] void failed() const
    {
        throw RenderError("cannot read '" + path + "': " + std::strerror(errno), fileExitCode);
    }

    std::FILE* stream;
};

// How sample() must interpret the bytes. The width is kept apart in bytesPerSample: 1 to 4 for the
// integers, 4 or 8 for the floats.
enum class Encoding
{
    unsignedLittle, // WAV's 8 bits
    signedLittle,
    signedBig,
    floatLittle,
    floatBig
};

// Interleaved integer or float frames from one offset of the file on.
class PcmReader : public AudioFileReader
{
public:
    // `framesHeld` is what the file can deliver and limits reading; `framesPromised` is what its
    // header declares and serves only to work out framesMissing. The caller has already checked
    // the layout and the sample width.
    PcmReader(std::unique_ptr<InputFile> fileToRead, const AudioLayout& layoutToUse, Encoding encodingToUse,
              int bytesPerSampleToUse, long long dataStart, long long framesHeld, long long framesPromised)
        : file(std::move(fileToRead)), encoding(encodingToUse), bytesPerSample(bytesPerSampleToUse),
          frameBytes(static_cast<size_t>(bytesPerSampleToUse * layoutToUse.channels)), remaining(framesHeld),
          scale(1.0f / static_cast<float>(std::ldexp(1.0, 8 * bytesPerSampleToUse - 1)))
    {
        format = layoutToUse;
        promised = framesPromised;
        start = dataStart;
    }

    size_t read(float* const* channels, size_t frames) override
    {
        // Stops at the last held frame, so chunks that follow the sound data are not read as
        // samples.
        const auto wanted =
            static_cast<size_t>(std::min<long long>(static_cast<long long>(frames), remaining));
        if (wanted == 0)
            return finish();
        bytes.resize(wanted * frameBytes);
        // The first call seeks to the sound data and sets `start` to -1; later calls read on from
        // there. Dividing by frameBytes drops an incomplete last frame: 10 bytes of 4-byte frames
        // count as 2.
        const auto got = (start >= 0 ? file->readAt(std::exchange(start, -1), bytes.data(), bytes.size())
                                     : file->readOn(bytes.data(), bytes.size())) /
                         frameBytes;
        // The file gave less than its size suggested when it was opened; treat this as the end.
        if (got == 0)
            return finish();
        for (size_t frame = 0; frame < got; ++frame)
            for (int channel = 0; channel < format.channels; ++channel)
                channels[channel][frame] =
                    sample(bytes.data() + frame * frameBytes + static_cast<size_t>(channel * bytesPerSample));
        // Counts what was really delivered rather than what was asked for, so a short read shows
        // up in framesMissing.
        remaining -= static_cast<long long>(got);
        done += static_cast<long long>(got);
        return got;
    }

private:
    // Clearing `remaining` makes later calls end here again. With 1000 frames promised and 250
    // delivered, framesMissing becomes 750.
    size_t finish()
    {
        remaining = 0;
        framesMissing = std::max(0LL, promised - done);
        return 0;
    }

    // Integers land in -1 up to just below 1, because `scale` is one over the magnitude of the
    // most negative value. Floats pass unscaled and may exceed that range.
    float sample(const unsigned char* at) const
    {
        const int bits = 8 * bytesPerSample;
        switch (encoding)
        {
            // 8-bit WAV has its silence at 128: byte 0 gives -1, 128 gives 0 and 255 gives
            // 127/128.
            case Encoding::unsignedLittle: return static_cast<float>(static_cast<int>(at[0]) - 128) * scale;
            case Encoding::signedLittle:
            case Encoding::signedBig:
            {
                const auto raw =
                    encoding == Encoding::signedLittle ? little(at, bytesPerSample) : big(at, bytesPerSample);
                // Sign-extended from the sample's top bit.
                const auto value = static_cast<std::int32_t>(raw << (32 - bits)) >> (32 - bits);
                // For 24 bits the bytes 0x800000 become -8388608 after the shifts, and times
                // 1/8388608 that is -1.
                return static_cast<float>(value) * scale;
            }
            case Encoding::floatLittle:
            case Encoding::floatBig:
            {
                // Puts the bytes in little-endian order, which memcpy then takes as the host's
                // own; it also avoids reading a float from an unaligned address.
                unsigned char ordered[8];
                for (int i = 0; i < bytesPerSample; ++i)
                    ordered[i] = encoding == Encoding::floatLittle ? at[i] : at[bytesPerSample - 1 - i];
                if (bytesPerSample == 4)
                {
                    float value;
                    std::memcpy(&value, ordered, 4);
                    return value;
                }
                double value;
                std::memcpy(&value, ordered, 8);
                return static_cast<float>(value);
            }
        }
        return 0.0f;
    }

    const std::unique_ptr<InputFile> file;
    const Encoding encoding;
    const int bytesPerSample;
    const size_t frameBytes;
    // Frames still to be read, never more than the file was found to hold.
    long long remaining;
    long long done = 0;
    // Offset of the sound data until the first read, -1 from then on.
    long long start;
    const float scale;
    // Kept between calls so that blocks of equal size reuse the allocation.
    std::vector<unsigned char> bytes;
};

// `body` is the offset of the first byte after the 8-byte header; `size` is as declared and does
// not count the header or padding.
struct ChunkHeader
{
    unsigned char id[4];
    std::uint32_t size;
    long long body;
};

// `name` needs four characters, trailing spaces included, as in "fmt ".
bool named(const ChunkHeader& chunk, const char* name)
{
    return std::memcmp(chunk.id, name, 4) == 0;
}

[[noreturn]] void runsPast(const InputFile& file, const ChunkHeader& chunk)
{
    refuse(file.path, "is damaged: its '" + chunkName(chunk.id) + "' chunk of " + std::to_string(chunk.size) +
                          " bytes runs past the end of the file (" + std::to_string(file.size) + " bytes)");
}

// The chunks of a RIFF or FORM file in order, each checked to lie within the file; `last` is the one that
// may run past the end, as the sound data of a file cut short does.
template <typename Visit> void walkChunks(InputFile& file, bool littleEndian, const char* last, Visit&& visit)
{
    // Skips the 12 bytes of container id, container size and form type. The container's own size
    // is not consulted; the size of the file sets the bounds.
    long long at = 12;
    while (at + 8 <= file.size)
    {
        unsigned char header[8];
        file.readAt(at, header, 8);
        ChunkHeader chunk{{header[0], header[1], header[2], header[3]},
                          littleEndian ? little(header + 4, 4) : big(header + 4, 4),
                          at + 8};
        // `body` is a long long, so adding a 32-bit size cannot wrap around.
        const bool pastTheEnd = chunk.body + chunk.size > file.size;
        if (pastTheEnd && !named(chunk, last))
            runsPast(file, chunk);
        // `file` may be gone once the visitor answers false, because openWav moves it into the
        // reader; nothing here may touch it after that.
        if (!visit(chunk) || pastTheEnd)
            return;
        // Chunks start at even offsets, so an odd size has a padding byte behind it: a body of 5
        // bytes takes up 6.
        at = chunk.body + chunk.size + (chunk.size & 1);
    }
}

// The data sizes a writer that cannot seek back leaves in the header: the sound data runs to the end.
bool isUnknownSize(std::uint32_t size)
{
    return size == 0 || size == 0xFFFFFFFFu || size == 0x7FFFF000u;
}

// Stops at the first "data" chunk, which must come after "fmt " because the frame size is needed
// to count its frames.
std::unique_ptr<AudioFileReader> openWav(std::unique_ptr<InputFile> file)
{
    bool haveFormat = false;
    AudioLayout layout;
    Encoding encoding = Encoding::signedLittle;
    int bytesPerSample = 0;
    std::unique_ptr<AudioFileReader> reader;
    walkChunks(
        *file, true, "data",
        [&](const ChunkHeader& chunk)
        {
            if (named(chunk, "fmt "))
            {
                if (chunk.size < 16)
                    refuse(file->path, "is damaged: its format chunk of " + std::to_string(chunk.size) +
                                           " bytes is too short");
                // Zeroed and limited to 40 bytes: a plain format chunk has 16, the extensible form
                // has 40, and anything longer is ignored.
                unsigned char fmt[40] = {};
                file->readAt(chunk.body, fmt, std::min<size_t>(chunk.size, sizeof(fmt)));
                auto tag = little(fmt, 2);
                const auto channels = little(fmt + 2, 2);
                const auto rate = little(fmt + 4, 4);
                const auto frameBytes = little(fmt + 12, 2);
                const auto containerBits = static_cast<int>(little(fmt + 14, 2));
                int bits = containerBits;
                // The extensible form keeps the real format tag at the start of its subformat at
                // byte 24, and the number of valid bits at byte 18. A valid count of 0, or one
                // above the container's, falls back to the container's.
                if (tag == 0xFFFEu && chunk.size >= 40)
                {
                    bits = static_cast<int>(little(fmt + 18, 2));
                    tag = little(fmt + 24, 2);
                    if (bits == 0 || bits > containerBits)
                        bits = containerBits;
                }
                checkLayout(file->path, channels, rate);
                // The container, not the valid bits, decides how many bytes a sample takes: 24
                // valid bits in a 32-bit container are read as 4 bytes and reported as 24 bits.
                bytesPerSample = (containerBits + 7) / 8;
                const bool integers = tag == 1 && bytesPerSample >= 1 && bytesPerSample <= 4;
                const bool floats = tag == 3 && (containerBits == 32 || containerBits == 64);
                if (!integers && !floats)
                    refuse(file->path, "holds samples Tessary cannot read (WAV format " +
                                           std::to_string(tag) + ", " + std::to_string(containerBits) +
                                           " bits); it reads integer and float PCM");
                // PcmReader steps by its own product of width and channels, so a differing
                // declaration would put samples in the wrong channels. Stereo of 24 bits must
                // declare 6.
                if (frameBytes != channels * static_cast<std::uint32_t>(bytesPerSample))
                    refuse(file->path, "is damaged: it declares frames of " + std::to_string(frameBytes) +
                                           " bytes for " + std::to_string(channels) + " channels of " +
                                           std::to_string(containerBits) + " bits");
                encoding = floats                ? Encoding::floatLittle
                           : bytesPerSample == 1 ? Encoding::unsignedLittle
                                                 : Encoding::signedLittle;
                // Floats are reported as 32 bits even when stored as 64, since sample() narrows
                // them to float.
                layout = {static_cast<int>(channels), static_cast<double>(rate), floats ? 32 : bits, floats};
                haveFormat = true;
                return true;
            }
            if (!named(chunk, "data"))
                return true;
            if (!haveFormat)
                refuse(file->path, "is damaged: its sound data comes before its format");
            const auto frameBytes = static_cast<long long>(bytesPerSample * layout.channels);
            const auto available = file->size - chunk.body;
            const bool unknown = isUnknownSize(chunk.size);
            // With 4-byte frames, a chunk declaring 4000 bytes of which 1000 are there holds 250
            // frames and promises 1000. For an unknown size there is no promise to break, so both
            // counts are equal.
            const auto held = (unknown ? available : std::min<long long>(chunk.size, available)) / frameBytes;
            const auto promised = unknown ? held : static_cast<long long>(chunk.size) / frameBytes;
            if (held == 0)
                refuse(file->path, "holds no audio");
            // From here `file` is null in this function too; the answer false ends the walk at
            // once.
            reader = std::make_unique<PcmReader>(std::move(file), layout, encoding, bytesPerSample,
                                                 chunk.body, held, promised);
            return false;
        });
    // No "data" chunk was met, so `file` has not been moved and its path can still be used.
    if (reader == nullptr)
        refuse(file->path, "holds no audio");
    return reader;
}

// AIFF's rate: an 80-bit extended float, big-endian.
double extendedRate(const unsigned char* bytes)
{
    // Sign and exponent take 2 bytes, the mantissa 8 with its leading 1 stored. 44100 is exponent
    // 0x400E and mantissa 0xAC44 shifted up by 48; 16398 - 16383 - 63 = -48 shifts it back.
    const auto signAndExponent = big(bytes, 2);
    const auto mantissa = (static_cast<std::uint64_t>(big(bytes + 2, 4)) << 32) | big(bytes + 6, 4);
    const auto exponent = static_cast<int>(signAndExponent & 0x7FFFu);
    // Negative, infinite and NaN values all become NaN, which checkLayout() turns away.
    if ((signAndExponent & 0x8000u) != 0 || exponent == 0x7FFF)
        return std::nan("");
    return std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
}

// Gathers both chunks first and interprets them after the walk, since COMM may stand behind SSND.
std::unique_ptr<AudioFileReader> openAiff(std::unique_ptr<InputFile> file, bool compressedForm)
{
    std::optional<ChunkHeader> comm, ssnd;
    walkChunks(*file, false, "SSND",
               [&](const ChunkHeader& chunk)
               {
                   if (named(chunk, "COMM"))
                       comm = chunk;
                   else if (named(chunk, "SSND"))
                       ssnd = chunk;
                   return true;
               });
    if (!comm.has_value())
        refuse(file->path, "holds no audio");
    // AIFC adds a four-character compression name behind the 18 bytes that both forms share.
    const size_t commSize = compressedForm ? 22 : 18;
    if (comm->size < commSize)
        refuse(file->path,
               "is damaged: its format chunk of " + std::to_string(comm->size) + " bytes is too short");
    unsigned char fields[22] = {};
    file->readAt(comm->body, fields, commSize);
    const auto channels = big(fields, 2);
    const auto frames = static_cast<long long>(big(fields + 2, 4));
    const auto bits = static_cast<int>(big(fields + 6, 2));
    const double rate = extendedRate(fields + 8);
    checkLayout(file->path, channels, rate);

    const std::string compression =
        compressedForm ? std::string(reinterpret_cast<char*>(fields + 18), 4) : "NONE";
    Encoding encoding = Encoding::signedBig;
    // 12-bit samples take up 2 bytes, and PcmReader scales them by those full 16 bits.
    int bytesPerSample = (bits + 7) / 8;
    bool floats = false;
    // "sowt" is plain PCM with its bytes in little-endian order.
    if (compression == "sowt")
        encoding = Encoding::signedLittle;
    else if (compression == "fl32" || compression == "FL32" || compression == "fl64" || compression == "FL64")
    {
        encoding = Encoding::floatBig;
        // The compression name settles the width of floats; the bit count in COMM is not used for
        // them.
        bytesPerSample = compression.back() == '2' ? 4 : 8;
        floats = true;
    }
    else if (compression != "NONE" && compression != "twos")
        refuse(file->path,
               "is compressed ('" + chunkName(fields + 18) + "'); Tessary reads uncompressed AIFF");
    // Keeps integer widths at 1 to 4 bytes, as sample() needs, and frameBytes above zero for the
    // divisions below.
    if (!floats && (bits < 1 || bits > 32))
        refuse(file->path, "is damaged: it declares samples of " + std::to_string(bits) + " bits");

    if (!ssnd.has_value() || ssnd->size < 8 || ssnd->body + 8 > file->size)
        refuse(file->path, "holds no audio");
    unsigned char offsets[8];
    file->readAt(ssnd->body, offsets, 8);
    // The chunk's body opens with an offset and a block size of 4 bytes each; the samples begin
    // that offset behind them.
    const auto dataStart = ssnd->body + 8 + big(offsets, 4);
    const auto frameBytes = static_cast<long long>(bytesPerSample) * channels;
    // What the chunk's declared size has space for, whether or not the file is that long. An
    // offset larger than the chunk makes it negative.
    const auto room = (static_cast<long long>(ssnd->size) - 8 - big(offsets, 4)) / frameBytes;
    // Written to a pipe, sox cannot come back for the length: it declares 0x7f000000 bytes' worth of frames,
    // and the sound data runs to the end.
    const bool unknownLength = frames == 0x7f000000LL / frameBytes && ssnd->body + ssnd->size > file->size;
    // What the file really has from `dataStart` on; an offset beyond its end gives 0.
    const auto available = std::max(0LL, file->size - dataStart) / frameBytes;
    const AudioLayout layout{static_cast<int>(channels), rate, floats ? 32 : bits, floats};
    if (unknownLength && available > 0)
        return std::make_unique<PcmReader>(std::move(file), layout, encoding, bytesPerSample, dataStart,
                                           available, available);
    // More frames than the declared chunk can hold is a contradiction in the header, unlike a file
    // cut short, which is still read as far as it goes.
    if (frames > room)
        refuse(file->path, "is damaged: it declares " + std::to_string(frames) +
                               " frames where its sound data has room for " +
                               std::to_string(std::max(0LL, room)));
    // A file cut short holds fewer frames than it declares; the reader gets both counts and
    // reports the difference.
    const auto held = std::min(frames, available);
    if (held == 0)
        refuse(file->path, "holds no audio");
    return std::make_unique<PcmReader>(std::move(file), layout, encoding, bytesPerSample, dataStart, held,
                                       frames);
}

// FLAC through libFLAC, frame by frame; the frame count of its header is only a promise, checked against
// what decodes.
class FlacReader : public AudioFileReader
{
public:
    // A file behind an ID3 tag may be FLAC, which libFLAC finds behind it, or something else entirely.
    FlacReader(std::unique_ptr<InputFile> file, bool tagged)
        : path(file->path), decoder(FLAC__stream_decoder_new())
    {
        // This has to come before release(), so that the InputFile still closes the stream when
        // there is no decoder.
        if (decoder == nullptr)
            throw RenderError("cannot read '" + path + "': out of memory", fileExitCode);
        // The decoder owns the stream from here and closes it.
        if (FLAC__stream_decoder_init_FILE(decoder.get(), file->release(), &FlacReader::onFrame,
                                           &FlacReader::onMetadata, &FlacReader::onError,
                                           this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            throw RenderError("cannot read '" + path + "'", fileExitCode);
        // Runs onMetadata() before it returns. Its result is not needed, because haveStreamInfo
        // tells whether the stream description arrived.
        FLAC__stream_decoder_process_until_end_of_metadata(decoder.get());
        if (!haveStreamInfo)
            refuse(path, tagged ? "is not a WAV, AIFF or FLAC file" : "holds no audio");
        // Must precede the first decoding: onFrame() fills one buffer per channel of `format`, and
        // there are at most two buffers.
        checkLayout(path, format.channels, format.sampleRate);
        // Decoding one frame now lets a file without audio be refused on opening; the frame stays
        // pending for the first read().
        if (!decodeMore())
            refuse(path, "holds no audio");
    }

    // libFLAC holds `this` for its callbacks, so the object must stay at one address.
    FlacReader(const FlacReader&) = delete;
    FlacReader& operator=(const FlacReader&) = delete;

    // Answers at most the rest of one decoded frame. With a block of 4096 and requests of 1000,
    // the calls give 1000 four times and then 96, so a short count is not the end; only 0 is.
    size_t read(float* const* channels, size_t frames) override
    {
        if (pendingAt == pendingFrames && !decodeMore())
        {
            // A header that leaves its total unknown says 0; the difference is then negative and
            // becomes 0.
            framesMissing = std::max(0LL, promised - decoded);
            return 0;
        }
        const auto count = std::min(frames, pendingFrames - pendingAt);
        for (int channel = 0; channel < format.channels; ++channel)
        {
            const auto& samples = pending[static_cast<size_t>(channel)];
            for (size_t i = 0; i < count; ++i)
                channels[channel][i] = static_cast<float>(samples[pendingAt + i]) * scale;
        }
        pendingAt += count;
        return count;
    }

private:
    // Decodes the next frame; false at the end of what decodes.
    bool decodeMore()
    {
        pendingAt = pendingFrames = 0;
        // One step of the decoder may pass over metadata or a damaged frame without calling
        // onFrame(), so it repeats until samples are there.
        while (pendingFrames == 0)
        {
            // The states from the end of the stream on are its end or errors: nothing more decodes.
            if (FLAC__stream_decoder_get_state(decoder.get()) >= FLAC__STREAM_DECODER_END_OF_STREAM ||
                !FLAC__stream_decoder_process_single(decoder.get()))
                return false;
        }
        return true;
    }

    // Runs inside process_single(). The samples are copied because libFLAC's buffers are valid
    // only during the callback.
    static FLAC__StreamDecoderWriteStatus onFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* self)
    {
        auto& reader = *static_cast<FlacReader*>(self);
        const auto frames = frame->header.blocksize;
        const auto channels = static_cast<int>(frame->header.channels);
        for (int channel = 0; channel < reader.format.channels; ++channel)
        {
            auto& samples = reader.pending[static_cast<size_t>(channel)];
            // A frame may have fewer channels than the header declared; its last channel then
            // fills the others, so a mono frame in a stereo file sounds on both sides.
            samples.assign(buffer[std::min(channel, channels - 1)],
                           buffer[std::min(channel, channels - 1)] + frames);
        }
        reader.pendingFrames = frames;
        // Counts decoded frames, not frames read, for the comparison with the promise at the end.
        reader.decoded += frames;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self)
    {
        auto& reader = *static_cast<FlacReader*>(self);
        // Other metadata, such as tags and pictures, has no bearing on the samples.
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        const auto& info = metadata->data.stream_info;
        reader.format = {static_cast<int>(info.channels), static_cast<double>(info.sample_rate),
                         static_cast<int>(info.bits_per_sample), false};
        reader.promised = static_cast<long long>(info.total_samples);
        // 16-bit samples are divided by 32768, so -32768 gives -1.
        reader.scale = 1.0f / static_cast<float>(std::ldexp(1.0, static_cast<int>(info.bits_per_sample) - 1));
        reader.pending.resize(std::min<size_t>(info.channels, 2));
        reader.haveStreamInfo = true;
    }

    // A damaged frame is skipped: the decoder finds the next one, and what is lost shows in the count.
    static void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    struct DecoderDeleter
    {
        void operator()(FLAC__StreamDecoder* decoder) const noexcept { FLAC__stream_decoder_delete(decoder); }
    };

    const std::string path;
    // Owned here, so that a file refused while its header is read does not leave the decoder behind.
    const std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder;
    bool haveStreamInfo = false;
    float scale = 1.0f;
    // The last decoded frame, one vector per channel; positions from pendingAt up to pendingFrames
    // are still to be handed out.
    std::vector<std::vector<FLAC__int32>> pending;
    size_t pendingAt = 0, pendingFrames = 0;
    long long decoded = 0;
};
} // namespace

std::unique_ptr<AudioFileReader> openAudioFile(const std::string& path)
{
    auto file = std::make_unique<InputFile>(path);
    if (file->size == 0)
        refuse(path, "is empty");
    // `got` limits the comparisons below, so a file shorter than 12 bytes cannot match on the
    // zeros that fill the rest.
    unsigned char start[12] = {};
    const auto got = file->readAt(0, start, sizeof(start));
    const auto startsWith = [&](const char* magic, size_t at = 0)
    { return got >= at + 4 && std::memcmp(start + at, magic, 4) == 0; };
    const bool riff = startsWith("RIFF"), form = startsWith("FORM");
    if ((riff || form) && got < 12)
        refuse(path, "holds no audio");
    // Other RIFF or FORM contents match none of these branches and reach the final refusal.
    if (riff && startsWith("WAVE", 8))
        return openWav(std::move(file));
    if (form && (startsWith("AIFF", 8) || startsWith("AIFC", 8)))
        return openAiff(std::move(file), startsWith("AIFC", 8));
    // An ID3 tag may stand before FLAC data or before another format, so the reader is told which
    // refusal fits if no stream description turns up.
    if (startsWith("fLaC") || (got >= 3 && std::memcmp(start, "ID3", 3) == 0))
        return std::make_unique<FlacReader>(std::move(file), !startsWith("fLaC"));
    refuse(path, "is not a WAV, AIFF or FLAC file");
}
} // namespace tessary::render
