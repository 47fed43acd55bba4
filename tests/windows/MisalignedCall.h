#pragma once

// Calls into the module the way some 32-bit Windows hosts do: with the stack pointer 4 bytes off the
// 16-byte alignment that compilers keep between their own functions. Windows promises 32-bit code only
// 4-byte alignment, so every entry of the DLL must realign before it keeps SSE values on its stack.

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tessary::test
{
extern "C" std::uint32_t tessaryCallMisalignedWord(const void* function, const std::uint32_t* arguments,
                                                   std::uint32_t count);
// The same code: a float result stays where the callee left it.
extern "C" float tessaryCallMisalignedFloat(const void* function, const std::uint32_t* arguments,
                                            std::uint32_t count);

template <typename Argument> std::uint32_t asStackWord(Argument argument)
{
    static_assert(sizeof(Argument) <= sizeof(std::uint32_t), "32-bit stack arguments only");
    std::uint32_t word = 0;
    std::memcpy(&word, &argument, sizeof(argument));
    return word;
}

template <typename Result, typename... Parameters>
Result callAddressMisaligned(const void* function, Parameters... arguments)
{
    const std::uint32_t words[] = {asStackWord(arguments)..., 0};
    const auto count = static_cast<std::uint32_t>(sizeof...(Parameters));
    if constexpr (std::is_same_v<Result, float>)
        return tessaryCallMisalignedFloat(function, words, count);
    else if constexpr (std::is_void_v<Result>)
        tessaryCallMisalignedWord(function, words, count);
    else if constexpr (std::is_pointer_v<Result>)
        return reinterpret_cast<Result>(tessaryCallMisalignedWord(function, words, count));
    else
        return static_cast<Result>(tessaryCallMisalignedWord(function, words, count));
}

// Calls function(arguments...) on a misaligned stack, for the cdecl and the stdcall convention alike:
// the stack pointer is restored afterwards.
template <typename Result, typename... Parameters, typename... Arguments>
Result callMisaligned(Result (*function)(Parameters...), Arguments... arguments)
{
    return callAddressMisaligned<Result, Parameters...>(reinterpret_cast<const void*>(function),
                                                        static_cast<Parameters>(arguments)...);
}

template <typename Result, typename... Parameters, typename... Arguments>
Result callMisaligned(Result(__attribute__((stdcall)) * function)(Parameters...), Arguments... arguments)
{
    return callAddressMisaligned<Result, Parameters...>(reinterpret_cast<const void*>(function),
                                                        static_cast<Parameters>(arguments)...);
}
} // namespace tessary::test
