// Test support for the engine's messages: a listener that records what it gets, the test child
// program, and a domain whose local node is MASTER. Header only; tests include it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_interfaces.h"
#include "foundation/progress_event.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/sim/builder.h"
#include "support/testsvc_fixture.h"

namespace enginetest {

using testsvc::eventually;

// Records every message; calls from several threads are fine.
class RecordingListener : public IMsgListener {
public:
    explicit RecordingListener(std::vector<std::wstring>* order = nullptr, std::wstring tag = {})
        : order_(order), tag_(std::move(tag)) {}
    int OnMessage(int, const wchar_t* text, int) override {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.emplace_back(text);
        if (order_) order_->push_back(tag_);
        return 0;
    }
    int GetStatus() override { return 0; }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_.size();
    }
    std::vector<std::wstring> texts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }
    std::vector<DetailedProgressEvent> events() {
        std::vector<DetailedProgressEvent> out;
        for (const auto& t : texts()) {
            out.emplace_back();
            out.back().fromXML(t);
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::wstring> texts_;
    std::vector<std::wstring>* order_;
    std::wstring tag_;
};

// Simulated milliseconds that take about ms of real time on the test clock, so waits for threads
// and programs hold on a loaded machine.
inline std::uint32_t realMs(std::uint32_t ms) {
    return std::uint32_t(std::min(4.0e9, double(ms) / plat::timeScale()));
}

// The test child program of this build, as a host path.
inline std::wstring testChild() {
    return (std::filesystem::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-testchild").wstring();
}

// Appends bytes to a file as the node half does: through a handle shared for reading and
// writing, so a reader may hold the file open meanwhile.
inline void appendShared(const std::wstring& path, std::string_view bytes) {
    plat::File f;
    ASSERT_EQ(f.open(path, plat::kAccessAppend, plat::kShareRead | plat::kShareWrite,
                     plat::Disposition::OpenAlways),
              0u);
    ASSERT_EQ(f.write(bytes.data(), bytes.size()), 0u);
}

inline DetailedProgressEvent makeEvent(int event, int stage, int componentID = 0,
                                       std::wstring sDetails = {}) {
    DetailedProgressEvent e;
    e.node = L"N1";
    e.domain = L"CORP";
    e.component = L"Core";
    e.totalComponents = 3;
    e.componentID = componentID;
    e.currentOperation = 1;
    e.event = event;
    e.stage = stage;
    e.sDetails = std::move(sDetails);
    return e;
}

class DomainFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.domain(L"CORP");
        sim_.node(L"MASTER").local();
        sim_.node(L"N1");
        // Its controller tells what the account running the engine is.
        sim_.node(L"DC1").controller();
    }
    plat::SimDomainBuilder sim_;
};

}  // namespace enginetest
