#pragma once

#include "testing/XvfbServer.h"
#include <gtest/gtest.h>
#include <optional>

namespace tessary::test
{
// One server for all the tests of a process, with the font folder pinned before anything draws text.
class XvfbEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        host::pinFontFolder();
        server.emplace();
    }

    void TearDown() override { server.reset(); }

private:
    std::optional<host::XvfbServer> server;
};
} // namespace tessary::test
