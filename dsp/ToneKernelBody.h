// The tone step of the echo kernels: the width stage and both steps of each channel's tone filter for a
// whole run, included by dsp/EchoKernelsBody.h (its types and loads come from there). No include guard, like
// the body.
//
// Why it is more than one loop: each filter step needs the memory the step before left, so a serial run is a
// chain of dependent float operations, two per sample and channel, which keeps the CPU waiting on latency
// rather than busy. The output must be the serial one bit for bit, so nothing may be reordered or fused.
// What makes parallel work possible anyway: a one-pole filter forgets its memory at the rate of its pole, so
// two runs of the same drives from different memories grow closer at every step, and once their rounded
// memories are the same float they stay the same for good (the same step from the same memory rounds the
// same). So a run can be cut into pieces that start from a guessed memory and run side by side; where a piece
// meets the piece before it, its memory is checked bit for bit against the true one, and a piece that has
// not met is redone serially from the true memory until the two agree. The guess only decides the speed,
// never the result.
//
// Three forms, by the run's length and the poles:
// - lanes: long runs (at least shortestForLanes samples, poles below 0.98) in toneLanes segments per
//   channel, guessed as 0, overlapping by as many samples as the pole needs to forget (settlingSamples);
// - halves: shorter runs (at least shortestForHalves, poles up to quickestPole) in two halves per channel,
//   the second started settleSamples early from the unrounded recursion's value there;
// - serial: everything else, both channels in one loop.
// What they buy, through the benchmark on the default echoes at blocks of 512: the whole engine takes about
// 0.6 of its serial-only time with all three forms, about 0.7 with halves and serial only. At blocks of 32
// the halves run as many instructions as the serial loop (their transposes pay for the seam and the guess)
// but a chain of 20 steps instead of 32: the engine takes about 0.9 of its serial-only time. Four pieces
// per channel would cut the chain to 16 steps, but three guesses and twice the transposes cost more than
// that saves (measured: the engine at 32 about 1.2 times as dear).
//
// Before any form: a run of silence into memories at rest gives zeros and needs no filtering
// (restsInSilence). That is every decaying tail once the filters' memories have died away; there the engine
// takes about 0.7 of what it takes on active echoes.

using Lanes = float __attribute__((vector_size(32)));
static_assert(sizeof(Lanes) / sizeof(float) == echo::toneLanes);

using UnalignedLanes = float __attribute__((vector_size(32), aligned(4)));

Lanes loadLanes(const float* samples) noexcept
{
    return *reinterpret_cast<const UnalignedLanes*>(samples);
}

void storeLanes(float* samples, Lanes v) noexcept
{
    *reinterpret_cast<UnalignedLanes*>(samples) = v;
}

std::uint32_t bitsOf(float value) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

Ints bitsOfLanes(Floats lanes) noexcept
{
    Ints bits;
    std::memcpy(&bits, &lanes, sizeof bits);
    return bits;
}

// Four rows of four lanes become four columns: afterwards row k holds what was lane k of every row.
void transpose(Floats& a, Floats& b, Floats& c, Floats& d) noexcept
{
    const Floats ab0 = __builtin_shuffle(a, b, Ints{0, 4, 1, 5});
    const Floats ab1 = __builtin_shuffle(a, b, Ints{2, 6, 3, 7});
    const Floats cd0 = __builtin_shuffle(c, d, Ints{0, 4, 1, 5});
    const Floats cd1 = __builtin_shuffle(c, d, Ints{2, 6, 3, 7});
    a = __builtin_shuffle(ab0, cd0, Ints{0, 1, 4, 5});
    b = __builtin_shuffle(ab0, cd0, Ints{2, 3, 6, 7});
    c = __builtin_shuffle(ab1, cd1, Ints{0, 1, 4, 5});
    d = __builtin_shuffle(ab1, cd1, Ints{2, 3, 6, 7});
}

// The same from and to memory: out[k][j] = in[j][k], rows and columns given by their starts.
void transpose(const float* const in[4], float* const out[4]) noexcept
{
    Floats a = load(in[0]), b = load(in[1]), c = load(in[2]), d = load(in[3]);
    transpose(a, b, c, d);
    store(out[0], a);
    store(out[1], b);
    store(out[2], c);
    store(out[3], d);
}

// Samples after which a memory guessed as 0 has become the true one, bit for bit, as far as a filter's
// pole lets one tell in advance: the difference shrinks by the pole at each of two steps per sample, and
// once it is far below a float's resolution the rounded steps agree. Above 0.98 it would take too long
// (and rounding can hold two memories apart for good), so such filters run serially.
int settlingSamples(float feedbackGain) noexcept
{
    const double pole = -static_cast<double>(feedbackGain);
    if (!(pole < 0.98))
        return echo::toneLaneSteps;
    if (!(pole > 1.0e-3))
        return 1;
    constexpr double resolution = 1.0e-9;
    return static_cast<int>(std::log(resolution) / (2.0 * std::log(pole))) + 1;
}

// One channel's filter redone one sample after another from the true memory, up to the first sample whose
// memory comes out as the one already in second: from there on the arrays already hold the true run.
void refilterUntilSettled(const float* drive, float feedbackGain, float memory, float* first, float* second,
                          int from, int to) noexcept
{
    for (int i = from; i < to; ++i)
    {
        memory = drive[i] - feedbackGain * memory;
        first[i] = memory;
        memory = drive[i] - feedbackGain * memory;
        const bool same = bitsOf(memory) == bitsOf(second[i]);
        second[i] = memory;
        if (same)
            return;
    }
}

void filterBothSerially(const echo::ToneRun& run, const float* leftDrive, const float* rightDrive) noexcept
{
    // Both channels in one loop, so their two chains of steps overlap.
    float leftState = run.leftTone.state;
    float rightState = run.rightTone.state;
    const float leftFeedback = run.leftTone.feedbackGain;
    const float rightFeedback = run.rightTone.feedbackGain;
    for (int i = 0; i < run.count; ++i)
    {
        leftState = leftDrive[i] - leftFeedback * leftState;
        rightState = rightDrive[i] - rightFeedback * rightState;
        run.leftFirst[i] = leftState;
        run.rightFirst[i] = rightState;
        leftState = leftDrive[i] - leftFeedback * leftState;
        rightState = rightDrive[i] - rightFeedback * rightState;
        run.leftSecond[i] = leftState;
        run.rightSecond[i] = rightState;
    }
}

// A short run in two halves per channel, side by side in one vector: {left first half, left second half,
// right first half, right second half}. Each half takes steps samples, a multiple of four, so that the
// drives go into the vector and the outputs out of it four samples at a time through transposes; the second
// half ends with the run, and its start overlaps the first half by at least settleSamples. It starts from a
// guess of the memory there: the same recursion without its roundings, summed in double, which lands within
// a few float steps of the rounded memory, and the rounded steps over the overlap bring the two together.
// The seam, the first half's last sample, is checked bit for bit like a segment's; a second half that has
// not met is redone serially from there.
constexpr int settleSamples = 8;

// The memory after sample count - 1 from the given memory, without the float roundings.
float unroundedMemory(const float* drive, int count, float feedbackGain, float memory) noexcept
{
    // Each sample multiplies the memory by pole squared and adds (1 + pole) times its drive: a weighted sum
    // of the drives, four at a time so the guess is ready long before the rounded steps need it.
    const double pole = -static_cast<double>(feedbackGain);
    const double perSample = pole * pole;
    const double perGroup = perSample * perSample * perSample * perSample;
    Doubles weights =
        (1.0 + pole) * Doubles{perSample * perSample * perSample, perSample * perSample, perSample, 1.0};
    Doubles sums{};
    int n = count - echo::vectorLanes;
    for (; n >= 0; n -= echo::vectorLanes)
    {
        sums += weights * widen(load(drive + n));
        weights *= perGroup;
    }
    double sum = sums[0] + sums[1] + sums[2] + sums[3];
    double weight = weights[3];
    for (int k = n + echo::vectorLanes - 1; k >= 0; --k)
    {
        sum += weight * drive[k];
        weight *= perSample;
    }
    return static_cast<float>(sum + weight / (1.0 + pole) * memory);
}

void filterInHalves(const echo::ToneRun& run, const float* leftDrive, const float* rightDrive) noexcept
{
    const int count = run.count;
    const int steps = ((count + settleSamples + 1) / 2 + 3) / 4 * 4;
    const int guessAt = count - steps;
    // The second half's sample at the seam; the first half writes last where the two overlap, so its
    // settled values stay.
    const int seamStep = steps - 1 - guessAt;
    const float leftFeedback = run.leftTone.feedbackGain;
    const float rightFeedback = run.rightTone.feedbackGain;
    Floats memory{run.leftTone.state, unroundedMemory(leftDrive, guessAt, leftFeedback, run.leftTone.state),
                  run.rightTone.state,
                  unroundedMemory(rightDrive, guessAt, rightFeedback, run.rightTone.state)};
    const Floats feedback{leftFeedback, leftFeedback, rightFeedback, rightFeedback};
    Floats atSeam{};
    for (int j = 0; j < steps; j += 4)
    {
        Floats drives[4] = {load(leftDrive + j), load(leftDrive + guessAt + j), load(rightDrive + j),
                            load(rightDrive + guessAt + j)};
        transpose(drives[0], drives[1], drives[2], drives[3]);
        Floats firsts[4], seconds[4];
        for (int k = 0; k < 4; ++k)
        {
            memory = drives[k] - feedback * memory;
            firsts[k] = memory;
            memory = drives[k] - feedback * memory;
            seconds[k] = memory;
        }
        if (seamStep >= j && seamStep < j + 4)
            atSeam = seconds[seamStep - j];
        transpose(firsts[0], firsts[1], firsts[2], firsts[3]);
        transpose(seconds[0], seconds[1], seconds[2], seconds[3]);
        store(run.leftFirst + guessAt + j, firsts[1]);
        store(run.leftSecond + guessAt + j, seconds[1]);
        store(run.rightFirst + guessAt + j, firsts[3]);
        store(run.rightSecond + guessAt + j, seconds[3]);
        store(run.leftFirst + j, firsts[0]);
        store(run.leftSecond + j, seconds[0]);
        store(run.rightFirst + j, firsts[2]);
        store(run.rightSecond + j, seconds[2]);
    }
    if (bitsOf(atSeam[1]) != bitsOf(run.leftSecond[steps - 1]))
        refilterUntilSettled(leftDrive, leftFeedback, run.leftSecond[steps - 1], run.leftFirst,
                             run.leftSecond, steps, count);
    if (bitsOf(atSeam[3]) != bitsOf(run.rightSecond[steps - 1]))
        refilterUntilSettled(rightDrive, rightFeedback, run.rightSecond[steps - 1], run.rightFirst,
                             run.rightSecond, steps, count);
}

// The run cut into toneLanes segments per channel that start stride samples apart and run steps samples
// each, so each overlaps the next by overlap samples. Segment 0 starts from the true memory, the others
// from 0; where a segment's memory at the end of the overlap is not bit for bit the one before it, the
// segment is redone serially from the true memory until the two meet.
void filterInLanes(const echo::ToneRun& run, const float* const drives[2], int overlap, int steps) noexcept
{
    constexpr int lanes = echo::toneLanes;
    const int stride = steps - overlap;
    float* const scratch = run.scratch + 2 * (echo::toneSpanLength + echo::tonePadding);
    const OnePoleLowpass::Kernel tones[2] = {run.leftTone, run.rightTone};
    float* const firsts[2] = {run.leftFirst, run.rightFirst};
    float* const seconds[2] = {run.leftSecond, run.rightSecond};

    for (int channel = 0; channel < 2; ++channel)
    {
        float* const laneDrive = scratch + channel * 3 * lanes * echo::toneLaneSteps;
        for (int group = 0; group < lanes; group += 4)
            for (int j = 0; j < steps; j += 4)
            {
                const float* const in[4] = {
                    drives[channel] + group * stride + j, drives[channel] + (group + 1) * stride + j,
                    drives[channel] + (group + 2) * stride + j, drives[channel] + (group + 3) * stride + j};
                float* const out[4] = {laneDrive + j * lanes + group, laneDrive + (j + 1) * lanes + group,
                                       laneDrive + (j + 2) * lanes + group,
                                       laneDrive + (j + 3) * lanes + group};
                transpose(in, out);
            }
    }

    float* const leftLanes = scratch;
    float* const rightLanes = scratch + 3 * lanes * echo::toneLaneSteps;
    const int secondOffset = 2 * lanes * echo::toneLaneSteps;
    const int firstOffset = lanes * echo::toneLaneSteps;
    Lanes left{}, right{};
    left[0] = run.leftTone.state;
    right[0] = run.rightTone.state;
    for (int j = 0; j < steps; ++j)
    {
        const Lanes leftDrive = loadLanes(leftLanes + j * lanes);
        const Lanes rightDrive = loadLanes(rightLanes + j * lanes);
        left = leftDrive - run.leftTone.feedbackGain * left;
        right = rightDrive - run.rightTone.feedbackGain * right;
        storeLanes(leftLanes + firstOffset + j * lanes, left);
        storeLanes(rightLanes + firstOffset + j * lanes, right);
        left = leftDrive - run.leftTone.feedbackGain * left;
        right = rightDrive - run.rightTone.feedbackGain * right;
        storeLanes(leftLanes + secondOffset + j * lanes, left);
        storeLanes(rightLanes + secondOffset + j * lanes, right);
    }

    for (int channel = 0; channel < 2; ++channel)
    {
        const float* const laneBase = scratch + channel * 3 * lanes * echo::toneLaneSteps;
        for (const int offset : {firstOffset, secondOffset})
        {
            float* const natural = offset == firstOffset ? firsts[channel] : seconds[channel];
            // Later segments first, so that where two overlap the earlier one, already settled, stays.
            for (int group = lanes - 4; group >= 0; group -= 4)
                for (int j = 0; j < steps; j += 4)
                {
                    const float* const in[4] = {laneBase + offset + j * lanes + group,
                                                laneBase + offset + (j + 1) * lanes + group,
                                                laneBase + offset + (j + 2) * lanes + group,
                                                laneBase + offset + (j + 3) * lanes + group};
                    alignas(16) float columns[4][4];
                    float* const out[4] = {columns[0], columns[1], columns[2], columns[3]};
                    transpose(in, out);
                    for (int lane = 3; lane >= 0; --lane)
                        store(natural + (group + lane) * stride + j, load(columns[lane]));
                }
        }

        // Each seam in order: the memory at the end of the overlap, from the segment itself and from the
        // settled run before it.
        const float* const laneSecond = laneBase + secondOffset;
        for (int lane = 1; lane < lanes; ++lane)
        {
            const int seam = lane * stride + overlap - 1;
            if (seam + 1 >= run.count)
                break;
            if (bitsOf(laneSecond[(overlap - 1) * lanes + lane]) != bitsOf(seconds[channel][seam]))
                refilterUntilSettled(drives[channel], tones[channel].feedbackGain, seconds[channel][seam],
                                     firsts[channel], seconds[channel], seam + 1,
                                     std::min(run.count, lane * stride + steps));
        }
    }
}

// The width stage (dsp/WidthStage.h) and the filters' input gain over length samples, zeros past the run.
void driveExactly(const echo::ToneRun& run, float* leftDrive, float* rightDrive, int length) noexcept
{
    for (int i = 0; i < length; i += echo::vectorLanes)
    {
        const int available = std::max(0, run.count - i);
        const auto feeds = VectorWidth::feeds(loadAtMost(run.left + i, available),
                                              loadAtMost(run.right + i, available), run.width);
        store(leftDrive + i, run.leftTone.inputGain * feeds.left);
        store(rightDrive + i, run.rightTone.inputGain * feeds.right);
    }
}

// The same through the stage's float form; false where a feed came out infinite, and then the caller redoes
// the run exactly. The feeds are summed as they go: a sum that is not a number in the end (x - x is then not
// 0) had an infinite feed in it, or a NaN from a NaN input, or finite feeds that added up past the range,
// which the exact form gives just the same.
bool driveQuickly(const echo::ToneRun& run, float* leftDrive, float* rightDrive, int length) noexcept
{
    Floats sum{};
    for (int i = 0; i < length; i += echo::vectorLanes)
    {
        const int available = std::max(0, run.count - i);
        const auto feeds = VectorWidth::quickFeeds(loadAtMost(run.left + i, available),
                                                   loadAtMost(run.right + i, available), run.width);
        sum += feeds.left + feeds.right;
        store(leftDrive + i, run.leftTone.inputGain * feeds.left);
        store(rightDrive + i, run.rightTone.inputGain * feeds.right);
    }
    const float total = sum[0] + sum[1] + sum[2] + sum[3];
    return total - total == 0.0f;
}

// One channel's filter over the whole run from its true memory, as the per-sample flow steps it: a memory
// that comes out infinite or NaN is put at rest at that step.
void filterKeepingNumbers(const float* drive, const OnePoleLowpass::Kernel& tone, float* first, float* second,
                          int count) noexcept
{
    float memory = tone.state;
    for (int i = 0; i < count; ++i)
    {
        memory = numberOrZero(drive[i] - tone.feedbackGain * memory);
        first[i] = memory;
        memory = numberOrZero(drive[i] - tone.feedbackGain * memory);
        second[i] = memory;
    }
}

// Silence in and both memories at rest (+0): each step is +0 - feedback × +0, which is +0 (or NaN for a
// feedback that is not a number, kept as 0), so every output of the run is +0. That is the decaying tail of
// every sound once the input stops and the memories have died away (denormals flush to zero), where the
// filters need not run at all. A -0 anywhere takes the filters, as does any memory of sound.
bool restsInSilence(const echo::ToneRun& run, const float* leftDrive, const float* rightDrive) noexcept
{
    if ((bitsOf(run.leftTone.state) | bitsOf(run.rightTone.state)) != 0)
        return false;
    // The drives are computed in whole groups of lanes past the run; a -0 there is only caution.
    Ints bits{};
    for (int i = 0; i < run.count; i += echo::vectorLanes)
        bits |= bitsOfLanes(load(leftDrive + i)) | bitsOfLanes(load(rightDrive + i));
    for (int lane = 0; lane < echo::vectorLanes; ++lane)
        if (bits[lane] != 0)
            return false;
    return true;
}

void tone(const echo::ToneRun& run) noexcept
{
    // Segments pay off only on long runs, and short runs come with every small host block: those skip
    // even the reckoning.
    constexpr int shortestForLanes = 96;
    int overlap = 0, steps = 0;
    if (run.count >= shortestForLanes)
    {
        overlap =
            std::max(settlingSamples(run.leftTone.feedbackGain), settlingSamples(run.rightTone.feedbackGain));
        // Steps per segment, a multiple of four for the transposes.
        steps = (run.count + (echo::toneLanes - 1) * overlap + 4 * echo::toneLanes - 1) /
                (4 * echo::toneLanes) * 4;
    }
    const bool inLanes = steps <= echo::toneLaneSteps && overlap < steps && 2 * steps <= run.count;

    // The filters' input times their input gain: the part of each step that does not depend on the memory.
    // The segments read past the run, into the padding; the other forms read the run only.
    float* const leftDrive = run.scratch;
    float* const rightDrive = run.scratch + echo::toneSpanLength + echo::tonePadding;
    const int driveLength = inLanes ? run.count + echo::tonePadding : run.count;
    if (!driveQuickly(run, leftDrive, rightDrive, driveLength))
        driveExactly(run, leftDrive, rightDrive, driveLength);

    // Halves need a guess that settles within settleSamples: a pole well below 1.
    constexpr float quickestPole = 0.9f;
    constexpr int shortestForHalves = 3 * settleSamples;
    const bool inHalves = run.count >= shortestForHalves && -run.leftTone.feedbackGain <= quickestPole &&
                          -run.rightTone.feedbackGain <= quickestPole;
    if (restsInSilence(run, leftDrive, rightDrive))
    {
        for (float* const output : {run.leftFirst, run.leftSecond, run.rightFirst, run.rightSecond})
            std::fill_n(output, run.count, 0.0f);
        return;
    }
    const float* const drives[2] = {leftDrive, rightDrive};
    if (inLanes)
        filterInLanes(run, drives, overlap, steps);
    else if (inHalves)
        filterInHalves(run, leftDrive, rightDrive);
    else
        filterBothSerially(run, leftDrive, rightDrive);

    // Once a memory is infinite or NaN every later one is too (a product with it or a sum with it is never a
    // number again), so the run's last memory tells whether any step went wrong. Only such a run pays for
    // doing it again with every memory kept a number.
    if (!std::isfinite(run.leftSecond[run.count - 1]))
        filterKeepingNumbers(leftDrive, run.leftTone, run.leftFirst, run.leftSecond, run.count);
    if (!std::isfinite(run.rightSecond[run.count - 1]))
        filterKeepingNumbers(rightDrive, run.rightTone, run.rightFirst, run.rightSecond, run.count);
}
