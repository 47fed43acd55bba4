// Peak memory and time of tessary-render on long files: render-memory [MINUTES...] (default 10 and 60).
// Each length is a 96 kHz 32-bit float stereo WAV of noise, written into a temporary folder (TMPDIR) and
// rendered at the default settings into a WAV of the same kind, then once more with a rate change; the
// files are removed afterwards. Peak RSS is the kernel's count for the renderer's process.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr std::uint32_t rate = 96000;
constexpr std::uint32_t channels = 2;

// Shifting out one byte at a time makes the order independent of the host: 96000, which is
// 0x17700, becomes 00 77 01 00 when size is 4. size may be at most 4, as a shift by 32 bits or
// more is undefined for this type.
void putLittle(std::vector<unsigned char>& bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xffu));
}

// Takes exactly four bytes and no terminator, which is why "fmt " carries a trailing space.
void putText(std::vector<unsigned char>& bytes, const char* text)
{
    bytes.insert(bytes.end(), text, text + 4);
}

// Written a second at a time, so the benchmark itself holds little.
bool writeNoise(const std::string& path, long long seconds)
{
    const auto frames = static_cast<std::uint64_t>(seconds) * rate;
    // For the default 60 minutes this is 3600 x 96000 x 8 = 2,764,800,000 bytes, which fits the
    // 32-bit size fields of a WAV.
    const auto dataBytes = static_cast<std::uint32_t>(frames * channels * 4);
    std::vector<unsigned char> header;
    putText(header, "RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 26 for the fmt chunk, 12 for
    // fact and 8 for the data header make 50, plus the samples.
    putLittle(header, 50 + dataBytes, 4);
    putText(header, "WAVE");
    putText(header, "fmt ");
    putLittle(header, 18, 4);
    // Format tag 3 marks IEEE float samples.
    putLittle(header, 3, 2);
    putLittle(header, channels, 2);
    putLittle(header, rate, 4);
    putLittle(header, rate * channels * 4, 4);
    putLittle(header, channels * 4, 2);
    putLittle(header, 32, 2);
    // An empty extension; this field brings the fmt body to the 18 bytes announced above.
    putLittle(header, 0, 2);
    putText(header, "fact");
    putLittle(header, 4, 4);
    putLittle(header, static_cast<std::uint32_t>(frames), 4);
    putText(header, "data");
    putLittle(header, dataBytes, 4);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-0.25f, 0.25f);
    std::vector<float> second(rate * channels);
    for (long long s = 0; ok && s < seconds; ++s)
    {
        for (auto& sample : second)
            sample = noise(random);
        ok = std::fwrite(second.data(), sizeof(float), second.size(), file) == second.size();
    }
    // fclose comes first so that the file is closed even after a failed write, and an error while
    // flushing the last buffer still counts.
    return std::fclose(file) == 0 && ok;
}

struct Run
{
    bool ok;
    double peakMegabytes, seconds;
};

// Each run gets a process of its own, so one run's peak memory cannot hide in another's.
Run render(const std::vector<std::string>& arguments)
{
    // Output still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0)
    {
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> argv{const_cast<char*>(TESSARY_RENDER_PATH)};
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(TESSARY_RENDER_PATH, argv.data());
        // Reached only when execv fails; _exit skips the parent's exit handlers, and the non-zero
        // status makes the run count as failed.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, not a maximum over all children so far.
    wait4(child, &status, 0, &usage);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    // Linux gives ru_maxrss in kilobytes, so 51200 becomes 50. A renderer killed by a signal is
    // not ok either.
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, static_cast<double>(usage.ru_maxrss) / 1024.0,
            wall.count()};
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<long long> minutes;
    for (int i = 1; i < argc; ++i)
        minutes.push_back(std::atoll(argv[i]));
    if (minutes.empty())
        minutes = {10, 60};

    const char* temporary = std::getenv("TMPDIR");
    std::string folderTemplate =
        std::string(temporary != nullptr ? temporary : "/tmp") + "/tessary-render-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so the string holds the real folder name only
    // after this call.
    if (mkdtemp(folderTemplate.data()) == nullptr)
    {
        std::perror("render-memory");
        return 1;
    }
    const std::string folder = folderTemplate;
    const auto input = folder + "/in.wav", output = folder + "/out.wav";

    std::printf("tessary-render on 96 kHz 32-bit float stereo noise, default settings\n");
    std::printf("%-8s %-14s %10s %10s %10s %12s\n", "length", "run", "input MB", "peak RSS", "wall s",
                "x realtime");
    int failures = 0;
    for (const long long length : minutes)
    {
        if (!writeNoise(input, length * 60))
        {
            std::fprintf(stderr, "render-memory: cannot write %s\n", input.c_str());
            ++failures;
            break;
        }
        const double inputMegabytes =
            static_cast<double>(length * 60 * rate * channels * 4) / (1024.0 * 1024.0);
        const std::pair<const char*, std::vector<std::string>> runs[] = {
            {"96 kHz", {input, "-o", output, "--force"}},
            {"to 48 kHz", {input, "-o", output, "--force", "--rate", "48000"}},
        };
        for (const auto& [name, arguments] : runs)
        {
            const auto run = render(arguments);
            failures += run.ok ? 0 : 1;
            std::printf("%4lld min %-14s %10.0f %7.1f MB %10.1f %12.0f%s\n", length, name, inputMegabytes,
                        run.peakMegabytes, run.seconds, static_cast<double>(length * 60) / run.seconds,
                        run.ok ? "" : "  (failed)");
            std::fflush(stdout);
            // Removed after each run, so the two outputs never take up disk space together.
            std::remove(output.c_str());
        }
        std::remove(input.c_str());
    }
    // rmdir removes only an empty folder, so the files have to go first.
    rmdir(folder.c_str());
    return failures == 0 ? 0 : 1;
}
