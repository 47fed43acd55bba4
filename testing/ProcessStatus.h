#pragma once

#include <fstream>
#include <string>

namespace tessary::test
{
// A number from this process's /proc status, such as its resident memory or its thread count.
inline long processStatus(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key)
    {
        long value = 0;
        if (key == field + ":" && status >> value)
            return value;
        status.ignore(256, '\n');
    }
    return 0;
}
} // namespace tessary::test
