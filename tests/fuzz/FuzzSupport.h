#pragma once
// What the module fuzzer and the format fuzzer share: the watchdog, the seeded dice, the rules for clean
// values and samples, the plug-in's chunk as text, and the state mutations built from it.

#include "testing/SmallStack.h"
#include "testing/StateChunks.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessary::fuzz
{
// Far beyond any healthy call on a slow, loaded two-core machine: opening an instance or an editor there
// takes up to a second, and the sanitizer builds run several times slower still.
constexpr auto hangAfter = std::chrono::seconds(10);

// Hosts call from threads of their own, whose stacks may be far smaller than a program's main thread's.
// AddressSanitizer's frames are several times larger, and so is the stack it gets.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t hostThreadStackBytes = 4 * 256 * 1024;
#else
constexpr std::size_t hostThreadStackBytes = 256 * 1024;
#endif

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float subnormal = std::numeric_limits<float>::denorm_min();
constexpr float floatMax = std::numeric_limits<float>::max();

// What a damaged project or a careless host may put into a parameter.
constexpr std::array<float, 14> extremeValues{0.0f,  1.0f,   notANumber, infinity, -infinity, -1.0f, 2.0f,
                                              1e30f, -1e30f, subnormal,  floatMax, -0.0f,     0.5f,  1.0001f};

inline bool isCleanValue(float value)
{
    return value >= 0.0f && value <= 1.0f;
}

inline bool isCleanSample(float sample)
{
    return std::isfinite(sample) && std::fabs(sample) <= 1.0f;
}

// The call in progress as plain bytes, for a report from a crash's signal handler, which may neither lock
// nor allocate.
inline char crashNote[1024] = "before the first call";

inline void reportCrash(int signal)
{
    constexpr char intro[] = "CRASH: signal ";
    char number[4] = {static_cast<char>('0' + signal / 10 % 10), static_cast<char>('0' + signal % 10), ' ',
                      0};
    [[maybe_unused]] auto written = write(STDERR_FILENO, intro, sizeof intro - 1);
    written = write(STDERR_FILENO, number, 3);
    written = write(STDERR_FILENO, crashNote, std::strlen(crashNote));
    written = write(STDERR_FILENO, "\n", 1);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Reports the call in progress when the process crashes; the handler runs on a stack of its own, so an
// overflowed stack is reported too. Each thread that makes calls needs the stack: see runOnThread.
inline void reportCrashes()
{
#if defined(__SANITIZE_ADDRESS__)
    return; // AddressSanitizer's own report, with its stack, is the better one there
#endif
    struct sigaction action
    {
    };
    action.sa_handler = reportCrash;
    action.sa_flags = SA_ONSTACK;
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(signal, &action, nullptr);
}

inline void giveThreadACrashStack()
{
#if defined(__SANITIZE_ADDRESS__)
    return; // AddressSanitizer gives every thread a signal stack of its own and frees it when the thread ends
#endif
    static thread_local std::vector<char> stack(64 * 1024);
    stack_t alternate{};
    alternate.ss_sp = stack.data();
    alternate.ss_size = stack.size();
    sigaltstack(&alternate, nullptr);
}

// The call in progress, for the watchdog; its description is kept under the lock, outside the call.
class Watchdog
{
public:
    explicit Watchdog(std::uint64_t seedToReport) : seed(seedToReport), thread([this] { watch(); }) {}
    ~Watchdog()
    {
        stopping = true;
        thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void begin(long number, std::string what)
    {
        {
            const std::lock_guard<std::mutex> lock(descriptionLock);
            description = std::move(what);
            callNumber = number;
            std::snprintf(crashNote, sizeof crashNote, "at call %ld: %s (seed %llu)", number,
                          description.c_str(), static_cast<unsigned long long>(seed));
        }
        startedNanoseconds.store(now(), std::memory_order_release);
    }

    // Ends the call in progress, keeping the longest any call has taken and what it was.
    void end()
    {
        const auto started = startedNanoseconds.exchange(0, std::memory_order_acq_rel);
        const auto duration = now() - started;
        if (duration > longestNanoseconds)
        {
            longestNanoseconds = duration;
            longestCall = current();
        }
    }

    // The call that is running, for reports of other failures.
    std::string current()
    {
        const std::lock_guard<std::mutex> lock(descriptionLock);
        return "call " + std::to_string(callNumber) + ": " + description;
    }

    // The longest call so far, in milliseconds, and what it was.
    std::string longest() const
    {
        return std::to_string(static_cast<double>(longestNanoseconds.load()) / 1e6) + " ms, " + longestCall;
    }

private:
    static std::int64_t now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void watch()
    {
        const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(hangAfter).count();
        while (!stopping)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const auto started = startedNanoseconds.load(std::memory_order_acquire);
            if (started != 0 && now() - started > limit)
            {
                std::fprintf(stderr, "HANG: %s did not return within %lld s (seed %llu)\n", current().c_str(),
                             static_cast<long long>(hangAfter.count()),
                             static_cast<unsigned long long>(seed));
                std::fflush(stderr);
                std::_Exit(2);
            }
        }
    }

    const std::uint64_t seed;
    std::mutex descriptionLock;
    std::string description;
    long callNumber = 0;
    std::atomic<std::int64_t> startedNanoseconds{0};
    std::atomic<std::int64_t> longestNanoseconds{0};
    std::string longestCall;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// The seeded choices of a run: the same seed makes the same choices.
class Dice
{
public:
    explicit Dice(std::uint64_t seed) : random(seed) {}

    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random); }
    float unit() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(random); }
    template <typename T, std::size_t n> T pick(const std::array<T, n>& choices)
    {
        return choices[static_cast<std::size_t>(between(0, static_cast<int>(n) - 1))];
    }
    template <typename T> const T& pickFrom(const std::vector<T>& choices)
    {
        return choices[static_cast<std::size_t>(between(0, static_cast<int>(choices.size()) - 1))];
    }
    std::uint64_t bits() { return random(); }

private:
    std::mt19937_64 random;
};

// Every call of a run goes through the log: numbered, listed with --trace, timed by the watchdog. A failure
// names the first call of the step it came in, and the seed that replays it.
class CallLog
{
public:
    CallLog(std::uint64_t seedToReport, bool traceCalls)
        : seed(seedToReport), trace(traceCalls), watchdog(seedToReport)
    {
    }

    template <typename Body> void call(std::string what, Body&& body)
    {
        if (operation.empty())
            operation = "call " + std::to_string(number) + ": " + what;
        if (trace)
            std::fprintf(stderr, "%ld %s\n", number, what.c_str());
        watchdog.begin(number, std::move(what));
        body();
        watchdog.end();
    }

    void fail(const std::string& what)
    {
        std::fprintf(stderr, "FAILURE at %s: %s (seed %llu)\n", operation.c_str(), what.c_str(),
                     static_cast<unsigned long long>(seed));
        ++failureCount;
    }

    // Runs step until the given number of steps has been made or one has failed.
    template <typename Step> void runSteps(long steps, Step&& step)
    {
        for (number = 0; number < steps && failureCount == 0; ++number)
        {
            operation.clear();
            step();
        }
    }

    long steps() const { return number; }
    int failures() const { return failureCount; }
    std::string longestCall() const { return watchdog.longest(); }

private:
    const std::uint64_t seed;
    const bool trace;
    Watchdog watchdog;
    // The first call of the step in progress.
    std::string operation;
    long number = 0;
    int failureCount = 0;
};

// How many of a run's slots hold an instance.
template <typename Slots> int liveInstances(const Slots& slots)
{
    return static_cast<int>(
        std::count_if(slots.begin(), slots.end(), [](const auto& slot) { return slot.plugin != nullptr; }));
}

// The index of a slot that holds an instance, at random; one must.
template <typename Slots> int randomLiveSlot(Dice& dice, const Slots& slots)
{
    for (;;)
    {
        const int index = dice.between(0, static_cast<int>(slots.size()) - 1);
        if (slots[static_cast<std::size_t>(index)].plugin != nullptr)
            return index;
    }
}

// Fills a block with one of eight signals and returns its number: 0 silence, 1 noise, 2 subnormals, 3 clicks
// (all within ±1), 4 huge values, 5 noise with NaNs, 6 noise with infinities, 7 noise within ±2. Mostly the
// first four, so the finite-output checks have clean instances to look at.
inline int fillSignal(Dice& dice, float* samples, int count)
{
    const int any = dice.between(0, 7);
    const int signal = dice.chance(0.85) ? dice.between(0, 3) : any;
    for (int i = 0; i < count; ++i)
    {
        float& sample = samples[i];
        switch (signal)
        {
            case 0: sample = 0.0f; break;
            case 1: sample = dice.unit() * 2.0f - 1.0f; break;
            case 2:
                sample = (i % 2 == 0 ? 1.0f : -1.0f) * subnormal * static_cast<float>(dice.between(1, 1000));
                break;
            case 3: sample = i % 100 == 0 ? 1.0f : 0.0f; break;
            case 4: sample = dice.chance(0.5) ? 1e30f : -floatMax; break;
            case 5: sample = dice.chance(0.01) ? notANumber : dice.unit() - 0.5f; break;
            case 6:
                sample = dice.chance(0.01) ? (dice.chance(0.5) ? infinity : -infinity) : dice.unit() - 0.5f;
                break;
            default: sample = dice.unit() * 4.0f - 2.0f; break;
        }
    }
    return signal;
}

// Mutations and checks a run can leave out (--skip NAME,...), so that one known fault does not hide the
// others behind it.
struct Skips
{
    // States nested deeper than the plug-in writes them.
    bool nesting = false;
    // VST3 states whose framework trailer is damaged.
    bool trailer = false;
    // Saving and reloading states that hold values outside 0..1, non-finite ones included.
    bool hostileSaves = false;
    // Finite output from the block after a non-finite input sample.
    bool nonfiniteInput = false;

    // False for a name it does not know.
    bool add(const std::string& list)
    {
        std::size_t start = 0;
        while (start <= list.size())
        {
            const auto end = std::min(list.find(',', start), list.size());
            const auto name = list.substr(start, end - start);
            if (name == "nesting")
                nesting = true;
            else if (name == "trailer")
                trailer = true;
            else if (name == "hostile-saves")
                hostileSaves = true;
            else if (name == "nonfinite-input")
                nonfiniteInput = true;
            else
                return false;
            start = end + 1;
        }
        return true;
    }
};

constexpr const char* skipNames = "nesting,trailer,hostile-saves,nonfinite-input";

// What both fuzzers take on their command line: [--calls N] [--seed S] [--skip NAMES] [--trace], and any
// further option with a value that the fuzzer's own extra(name, value) accepts.
struct Options
{
    long calls = 100000;
    Skips skips;
    std::optional<std::uint64_t> seed;
    bool trace = false;

    // The seed to run: the one given, or a fresh one. Printed first, so that any run can be replayed.
    std::uint64_t chosenSeed() const
    {
        const std::uint64_t chosen =
            seed.value_or(std::random_device{}() * 0x100000000ull + std::random_device{}());
        std::printf("seed %llu\n", static_cast<unsigned long long>(chosen));
        std::fflush(stdout);
        return chosen;
    }
};

template <typename Extra> std::optional<Options> parseOptions(int argc, char** argv, Extra&& extra)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        if (name == "--trace")
        {
            options.trace = true;
            continue;
        }
        if (i + 1 == argc)
            return std::nullopt;
        const std::string value = argv[++i];
        if (name == "--calls")
            options.calls = std::stol(value);
        else if (name == "--seed")
            options.seed = std::stoull(value);
        else if (name == "--skip")
        {
            if (!options.skips.add(value))
                return std::nullopt;
        }
        else if (!extra(name, value))
            return std::nullopt;
    }
    return options;
}

// Runs body on a thread of its own with the given stack, as a host's worker thread, and waits for it.
inline void runOnThread(std::size_t stackBytes, const std::function<void()>& body)
{
    if (!tessary::test::runWithStack(stackBytes,
                                     [&]
                                     {
                                         giveThreadACrashStack();
                                         body();
                                     }))
    {
        std::fprintf(stderr, "no thread with a stack of %zu bytes\n", stackBytes);
        std::exit(70);
    }
}

using Chunk = std::vector<std::uint8_t>;

// The framework's binary wrapper around the plug-in's XML (tessary::test::chunkAround): magic, byte count of
// the text, the text and its terminator.
constexpr std::size_t chunkHeaderBytes = 8;

inline std::string textOf(const Chunk& data)
{
    if (data.size() <= chunkHeaderBytes)
        return {};
    std::string text(data.begin() + chunkHeaderBytes, data.end());
    return text.substr(0, text.find('\0'));
}

inline Chunk wrapText(const std::string& text)
{
    return tessary::test::chunkAround(text);
}

// Byte mutations: a chunk cut short, bits flipped, or random bytes.
inline Chunk damagedBytes(Dice& dice, Chunk data)
{
    switch (dice.between(0, 2))
    {
        case 0:
            if (!data.empty())
                data.resize(static_cast<std::size_t>(dice.between(0, static_cast<int>(data.size()))));
            break;
        case 1:
            for (int flips = dice.between(1, 8); flips > 0 && !data.empty(); --flips)
                data[static_cast<std::size_t>(dice.between(0, static_cast<int>(data.size()) - 1))] ^=
                    static_cast<std::uint8_t>(1 << dice.between(0, 7));
            break;
        default:
            data.resize(static_cast<std::size_t>(dice.between(0, 600)));
            for (auto& byte : data)
                byte = static_cast<std::uint8_t>(dice.between(0, 255));
            break;
    }
    return data;
}

// The text cut short, a stray byte after it, and the header's length made to agree.
inline Chunk cutText(Dice& dice, const Chunk& data)
{
    const auto text = textOf(data);
    auto cut = text.substr(0, static_cast<std::size_t>(dice.between(0, static_cast<int>(text.size()))));
    cut.push_back(static_cast<char>(dice.pick(std::array<int, 6>{0xe1, 0xc3, 0xf0, 0xff, 0x80, '<'})));
    auto wrapped = wrapText(cut);
    if (dice.chance(0.5))
        wrapped.pop_back(); // without its terminator
    return wrapped;
}

// A value or switch replaced by something a damaged or foreign project may hold.
inline Chunk editedText(Dice& dice, const Chunk& data)
{
    auto text = textOf(data);
    static constexpr std::array<const char*, 12> replacements{
        "nan", "inf", "-inf", "1e30", "-0.5", "2", "", "1e-45", "0x10", "1", "0", "\xe1\x80"};
    const auto at = text.find(dice.chance(0.8) ? "value=\"" : "ed=\"");
    if (at == std::string::npos)
        return wrapText(text);
    const auto start = text.find('"', at) + 1;
    const auto end = text.find('"', start);
    if (end == std::string::npos)
        return wrapText(text);
    return wrapText(text.replace(start, end - start, dice.pick(replacements)));
}

// A state nested deeper than the plug-in writes it (its element, one level of parameters): the state
// inside other elements, elements inside a parameter, or elements opened and never closed. Depths from
// one level too many to far more than any parser's recursion survives on a small stack.
inline Chunk nestedState(Dice& dice, const Chunk& data)
{
    const int depth = dice.chance(0.5) ? dice.pick(std::array<int, 7>{1, 2, 16, 200, 2000, 20000, 100000})
                                       : dice.between(1, 5000);
    const auto count = static_cast<std::size_t>(depth);
    std::string opening, closing;
    opening.reserve(3 * count);
    closing.reserve(4 * count);
    for (std::size_t level = 0; level < count; ++level)
    {
        opening += "<a>";
        closing += "</a>";
    }
    auto text = textOf(data);
    const auto root = text.find("<TessaryState");
    switch (root == std::string::npos ? 2 : dice.between(0, 2))
    {
        case 0:
        {
            const auto last = text.find_last_not_of(" \r\n");
            text = text.substr(0, root) + opening + text.substr(root, last + 1 - root) + closing;
            break;
        }
        case 1:
        {
            // Inside one of the parameter elements, which the plug-in writes without children.
            auto element = text.find("<Parameter", root);
            for (int skip = dice.between(0, 10); skip > 0 && element != std::string::npos; --skip)
                element = text.find("<Parameter", element + 1);
            if (element == std::string::npos)
                element = text.find("<Parameter", root);
            const auto end = element == std::string::npos ? std::string::npos : text.find("/>", element);
            if (end == std::string::npos)
                text += opening;
            else
                text.replace(end, 2, ">" + opening + closing + "</Parameter>");
            break;
        }
        default: text = text.substr(0, root == std::string::npos ? text.size() : root) + opening; break;
    }
    return wrapText(text);
}
} // namespace tessary::fuzz
