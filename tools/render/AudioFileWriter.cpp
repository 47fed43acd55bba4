/*
 * Turns blocks of float frames into a WAV or FLAC file. OutputFile owns the descriptor and keeps
 * the first error, after which its writes and seeks do nothing, so a caller may take several steps
 * and have the failure thrown by one check(). AudioFileWriter lays out WAV bytes itself and hands
 * FLAC to JUCE's encoder, which writes back through an OutputFileStream on the same OutputFile.
 * The order is construction, write() per block, finish(), then close() on the OutputFile, which
 * finish() leaves open.
 */
#include "tools/render/AudioFileWriter.h"

#include "tools/render/RenderOptions.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <unistd.h>

namespace tessary::render
{
OutputFile::OutputFile(const std::string& path, const std::string& nameToReport)
    : name(nameToReport), descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666))
{
    if (descriptor < 0)
        failed(errno);
    check();
}

OutputFile::~OutputFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool OutputFile::failed(int errorNumber)
{
    if (error == 0)
        error = errorNumber;
    return false;
}

bool OutputFile::write(const void* bytes, size_t count)
{
    if (error != 0)
        return false;
    const auto* from = static_cast<const char*>(bytes);
    while (count > 0)
    {
        // The system may take fewer bytes than asked: 300 of 1000 moves `from` on by 300 and
        // leaves 700 for the next turn. An interrupted call is tried again; one that takes nothing
        // is recorded as a full disk, or the loop would never end.
        const auto written = ::write(descriptor, from, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return failed(written < 0 ? errno : ENOSPC);
        from += written;
        count -= static_cast<size_t>(written);
        at += written;
    }
    return true;
}

bool OutputFile::seek(long long offset)
{
    if (error != 0)
        return false;
    if (::lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) < 0)
        return failed(errno);
    at = offset;
    return true;
}

bool OutputFile::writeAt(long long offset, const void* bytes, size_t count)
{
    // Appending must go on where it left off: with 1000 bytes written, patching 44 at offset 0
    // ends at 1000 again, not at 44.
    const auto end = at;
    return seek(offset) && write(bytes, count) && seek(std::max(end, at));
}

void OutputFile::check() const
{
    if (error != 0)
        throw RenderError("cannot write '" + name + "': " + std::strerror(error), fileExitCode);
}

void OutputFile::close()
{
    // The descriptor becomes -1 before the result is known, so the destructor cannot close it
    // again and a repeated close() only checks.
    if (descriptor >= 0 && ::close(std::exchange(descriptor, -1)) != 0)
        failed(errno);
    check();
}

namespace
{
void putLittle(std::vector<unsigned char>& bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xffu));
}

void putText(std::vector<unsigned char>& bytes, const char* text)
{
    bytes.insert(bytes.end(), text, text + 4);
}

// WAV's sizes are 32 bits: the sound data must leave room for the header in them.
constexpr long long largestWavData = 0xFFFFFFFFLL - 64;
} // namespace

// The OutputFile must be at position 0 and outlive this object, as the encoder may still write
// through it when destroyed. `steps` is 2^(bits - 1), 32768 for 16 bits.
AudioFileWriter::AudioFileWriter(OutputFile& fileToUse, OutputFormat formatToUse, int channels,
                                 double sampleRate, int bitsToUse, bool ditherToUse)
    : file(fileToUse), format(formatToUse), numChannels(channels), rate(sampleRate), bits(bitsToUse),
      dither(ditherToUse && bitsToUse < 32), steps(std::ldexp(1.0, bitsToUse - 1)),
      integers(static_cast<size_t>(channels))
{
    if (format == OutputFormat::wav)
    {
        // Zero sizes hold the place: finish() writes a header of the same length over this one
        // once the data size is known.
        writeWavHeader(0);
        return;
    }
    // The writer deletes its stream, a view that leaves the file itself to us.
    flacWriter.reset(juce::FlacAudioFormat().createWriterFor(
        new OutputFileStream(file), rate, static_cast<unsigned int>(channels), bits, {}, 0));
    file.check();
    if (flacWriter == nullptr)
        throw RenderError("cannot write " + std::to_string(bits) + "-bit FLAC at " + std::to_string(rate) +
                              " Hz",
                          fileExitCode);
}

AudioFileWriter::~AudioFileWriter() = default;

void AudioFileWriter::writeWavHeader(std::uint32_t dataSize)
{
    const bool floats = bits == 32;
    const auto frameBytes = static_cast<std::uint32_t>(numChannels * bits / 8);
    std::vector<unsigned char> header;
    putText(header, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: the header takes 44 bytes for integers (36 +
    // 8) and 58 for float (50 + 8). An odd data size counts its pad byte here, but not in the data
    // chunk's size.
    putLittle(header, (floats ? 50u : 36u) + dataSize + (dataSize & 1u), 4);
    putText(header, "WAVE");
    putText(header, "fmt ");
    // Float takes the 18-byte format with no extension, and the frame count in a fact chunk.
    putLittle(header, floats ? 18u : 16u, 4);
    putLittle(header, floats ? 3u : 1u, 2);
    putLittle(header, static_cast<std::uint32_t>(numChannels), 2);
    putLittle(header, static_cast<std::uint32_t>(rate), 4);
    putLittle(header, static_cast<std::uint32_t>(rate) * frameBytes, 4);
    putLittle(header, frameBytes, 2);
    putLittle(header, static_cast<std::uint32_t>(bits), 2);
    if (floats)
    {
        putLittle(header, 0, 2);
        putText(header, "fact");
        putLittle(header, 4, 4);
        putLittle(header, dataSize / frameBytes, 4);
    }
    putText(header, "data");
    putLittle(header, dataSize, 4);
    if (file.position() == 0)
        file.write(header.data(), header.size());
    else
        file.writeAt(0, header.data(), header.size());
    file.check();
}

std::int32_t AudioFileWriter::quantize(float sample)
{
    // At 16 bits 0.5 becomes 16384, while 1.0 gives 32768 and is clamped to 32767.
    const double value = static_cast<double>(sample) * steps;
    const double highest = steps - 1.0, lowest = -steps;
    // Counted as clipped: the signal beyond full scale (0 dBFS), not a full-scale sample whose nearest step
    // or dither reaches one step past the highest.
    if (std::abs(sample) > 1.0f)
    {
        ++clipped;
        peak = std::max(peak, std::abs(sample));
    }
    double noise = 0.0;
    if (dither)
    {
        // Two uniform values of one step each: triangular noise from one step below to one above.
        const auto next = [this]
        {
            // A xorshift generator, whose state must not be 0 or it would stay 0. The fixed seed
            // gives each new writer the same noise.
            noiseState ^= noiseState << 13;
            noiseState ^= noiseState >> 17;
            noiseState ^= noiseState << 5;
            return static_cast<double>(noiseState) / 4294967296.0;
        };
        noise = next() - next();
    }
    const double rounded = std::clamp(std::round(value + noise), lowest, highest);
    // NaN passes the clamp: it is written as silence.
    return std::isnan(rounded) ? 0 : static_cast<std::int32_t>(rounded);
}

void AudioFileWriter::write(const float* const* channels, size_t frames)
{
    if (format == OutputFormat::flac)
    {
        std::vector<const int*> pointers;
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto& samples = integers[static_cast<size_t>(channel)];
            samples.resize(frames);
            // The encoder takes samples in the top bits of 32-bit integers, so 16-bit values move
            // up 16 places. The shift is done unsigned because the value may be negative.
            for (size_t i = 0; i < frames; ++i)
                samples[i] = static_cast<int>(static_cast<std::uint32_t>(quantize(channels[channel][i]))
                                              << (32 - bits));
            pointers.push_back(samples.data());
        }
        pointers.push_back(nullptr);
        const bool written = flacWriter->write(pointers.data(), static_cast<int>(frames));
        // The file's error goes first because it carries the system's reason; the plain message is
        // left for other failures of the encoder.
        file.check();
        if (!written)
            throw RenderError("cannot write FLAC", fileExitCode);
        return;
    }

    const auto sampleBytes = static_cast<size_t>(bits / 8);
    // Checked before the block is written, so dataBytes still fits the header's 32-bit sizes in
    // finish().
    if (dataBytes + static_cast<long long>(frames * sampleBytes) * numChannels > largestWavData)
        throw RenderError("the output is longer than a WAV file can hold (4 GB); write FLAC instead",
                          fileExitCode);
    bytes.resize(frames * sampleBytes * static_cast<size_t>(numChannels));
    auto* at = bytes.data();
    for (size_t i = 0; i < frames; ++i)
        for (int channel = 0; channel < numChannels; ++channel)
        {
            std::uint32_t value;
            if (bits == 32)
                std::memcpy(&value, &channels[channel][i], 4);
            else
                value = static_cast<std::uint32_t>(quantize(channels[channel][i]));
            // Low byte first, whatever the machine's own order. At 24 bits the top byte is
            // dropped: -1 goes out as FF FF FF.
            for (size_t b = 0; b < sampleBytes; ++b)
                *at++ = static_cast<unsigned char>((value >> (8 * b)) & 0xffu);
        }
    file.write(bytes.data(), bytes.size());
    file.check();
    dataBytes += static_cast<long long>(bytes.size());
}

void AudioFileWriter::finish()
{
    if (format == OutputFormat::flac)
    {
        flacWriter.reset(); // writes the stream's header with its totals
        file.check();
        return;
    }
    // RIFF chunks are padded to an even length: one mono 24-bit frame is 3 bytes and gets a pad
    // byte, while dataBytes stays 3.
    if ((dataBytes & 1) != 0)
    {
        const unsigned char pad = 0;
        file.write(&pad, 1);
    }
    writeWavHeader(static_cast<std::uint32_t>(dataBytes));
}
} // namespace tessary::render
