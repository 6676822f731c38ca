#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/process.h"

using namespace plat;

// A child writes to the write end of a pipe that this process reads while the child runs.
TEST(ProcessPipe, ChildOutputIsReadWhileItRuns) {
    OsHandle readEnd, writeEnd, inRead, inWrite;
    ASSERT_EQ(CreatePipe(readEnd, writeEnd), 0u);
    ASSERT_EQ(CreatePipe(inRead, inWrite), 0u);
    Process child;
    SpawnOptions options;
    options.stdInput = inRead.get();
    options.stdOutput = writeEnd.get();
    // Writes, then waits for its standard input to end; the last line goes to standard error.
    ASSERT_EQ(child.start(std::vector<std::wstring>{L"/bin/sh", L"-c",
                                                    L"echo early; read x; echo late >&2"},
                          options),
              0u);
    writeEnd.close();
    inRead.close();

    auto readUntil = [&](std::size_t lines, bool& end) {
        std::string got;
        char buf[64];
        end = false;
        for (int i = 0; i < 5000 && !end; ++i) {
            std::size_t n = 0;
            EXPECT_EQ(readHandleNow(readEnd.get(), buf, sizeof buf, n, end), 0u);
            got.append(buf, n);
            if (std::size_t(std::count(got.begin(), got.end(), '\n')) >= lines) break;
            if (!n) sleepMs(1);
        }
        return got;
    };
    bool end = false;
    EXPECT_EQ(readUntil(1, end), "early\n");
    EXPECT_FALSE(end);
    EXPECT_TRUE(child.running());
    inWrite.close();
    EXPECT_EQ(readUntil(1, end), "late\n");
    ASSERT_EQ(child.wait(kInfinite), 0u);  // sh ends once its input has
    // With the child gone the pipe reports its end.
    readUntil(1, end);
    EXPECT_TRUE(end);
}

TEST(ProcessPipe, WritingToAPipeWithoutReaderGives109) {
    OsHandle readEnd, writeEnd;
    ASSERT_EQ(CreatePipe(readEnd, writeEnd), 0u);
    readEnd.close();
    EXPECT_EQ(writeHandle(writeEnd.get(), "x", 1), kErrBrokenPipe);
    EXPECT_EQ(writeHandle(-1, "x", 1), kErrInvalidHandle);
    EXPECT_EQ(GetStdHandle(kStdError), 2);
    EXPECT_EQ(GetStdHandle(7), -1);
}
