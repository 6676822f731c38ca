/*
 * Checks listener notification, the exception texts and the initialisation pair. The listener
 * tests send hand-made events through an object and compare what the listeners recorded. The
 * initialisation tests run on new threads, because the COM count is kept per thread, and reset the
 * cached system check first, because that is kept per process.
 */
#include "ncim/ncim_object.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/sim/builder.h"

namespace {

// Records which listener saw which call, in order.
struct Recorder : NCIMListener {
    // Recorders share one log by reference, which is what makes the order between listeners
    // visible; the log must outlive them.
    Recorder(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    void OnProgress(NCIMAsynchEvent* e) override {
        log_.push_back(name_ + ":p" + std::to_string(e->done));
    }
    void OnComplete(NCIMAsynchEvent* e) override {
        log_.push_back(name_ + ":c" + std::to_string(e->result));
    }
    std::vector<std::string>& log_;
    std::string name_;
};

struct Object : NCIMObject {
    // Copies four characters without a terminator, since the tag has no room for one.
    Object() { std::copy_n("NODE", 4, typeTag_); }
};

}  // namespace

TEST(NCIMObject, NotifiesListenersInOrderWithDuplicates) {
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b"), never(log, "x");
    // Lives on the stack, so its initial reference must not be released: Release would delete it
    // at zero.
    Object obj;
    // Events have a private destructor and must be made with new; the Release calls at the end
    // free them.
    auto* progress = new NCIMAsynchEvent(NCIMAsynchEvent::kProgress, &obj, 7, 100, 40, 0, L"");
    auto* complete = new NCIMAsynchEvent(NCIMAsynchEvent::kComplete, &obj, 7, 100, 100, 5, L"done");

    obj.NotifyProgress(progress);  // nobody listens yet
    EXPECT_TRUE(log.empty());

    obj.AddListener(&a);
    obj.AddListener(&b);
    obj.AddListener(&a);
    obj.RemoveListener(&never);  // not listed: nothing changes
    obj.NotifyProgress(progress);
    EXPECT_EQ(log, (std::vector<std::string>{"a:p40", "b:p40", "a:p40"}));

    log.clear();
    // The first match goes, so a, b, a becomes b, a and the order of the rest is kept.
    obj.RemoveListener(&a);  // one of the two entries goes
    obj.NotifyComplete(complete);
    EXPECT_EQ(log, (std::vector<std::string>{"b:c5", "a:c5"}));

    obj.RemoveAllListeners();
    EXPECT_EQ(obj.ListenerCount(), 0u);
    // The length is given because the tag is not NUL-terminated.
    EXPECT_EQ(std::string(obj.TypeTag(), 4), "NODE");
    // Zero shows that the notifications left no reference of their own behind.
    EXPECT_EQ(progress->Release(), 0);
    EXPECT_EQ(complete->Release(), 0);
}

// The callback re-enters the list lock on the same thread, which would hang with a lock that is
// not re-entrant. Removing the entry during the walk must not disturb it either.
TEST(NCIMObject, ListenerMayChangeListFromCallback) {
    struct SelfRemover : NCIMListener {
        NCIMObject* obj = nullptr;
        int calls = 0;
        void OnProgress(NCIMAsynchEvent*) override {
            ++calls;
            obj->RemoveListener(this);
        }
        void OnComplete(NCIMAsynchEvent*) override {}
    };
    Object obj;
    SelfRemover r;
    r.obj = &obj;
    obj.AddListener(&r);
    auto* e = new NCIMAsynchEvent(NCIMAsynchEvent::kProgress, &obj, 1, 0, 0, 0, L"");
    obj.NotifyProgress(e);
    // The list is empty by now, so the count stays at 1.
    obj.NotifyProgress(e);
    e->Release();
    EXPECT_EQ(r.calls, 1);
}

TEST(NCIMException, TextsAndTypeNames) {
    CNCIMException plain(L"[NCIMDomain::GetName] domain not connected");
    EXPECT_EQ(plain.GetMessage(), L"[NCIMDomain::GetName] domain not connected");
    EXPECT_STREQ(plain.GetTypeName(), "NCIMException");
    EXPECT_STREQ(plain.what(), "[NCIMDomain::GetName] domain not connected");

    // The codes cover lower-case digits (21E gives 21e) and zero padding to eight places, down to
    // a code of 0.
    struct Case {
        std::uint32_t hr;
        const wchar_t* suffix;
    } cases[] = {
        {0x80400216, L" (0x80400216)"},
        {0x8040021E, L" (0x8040021e)"},
        {0x00401300, L" (0x00401300)"},
        {0, L" (0x00000000)"},
    };
    for (const auto& c : cases) {
        CNCIMWMIException wmi(L"[NCIMNode::CacheNICInfo] WMI connection failed",
                              std::int32_t(c.hr));
        EXPECT_EQ(wmi.GetMessage(),
                  std::wstring(L"[NCIMNode::CacheNICInfo] WMI connection failed") + c.suffix);
        EXPECT_STREQ(wmi.GetTypeName(), "WMIException");
    }

    // Caught through the base, the derived type still answers.
    try {
        // The catch is by reference; catching the base by value would slice the object and lose
        // the derived type name.
        throw CNCIMWMIException(std::wstring(L"x"), std::int32_t(0x80004005));
    } catch (const CNCIMException& e) {
        EXPECT_STREQ(e.GetTypeName(), "WMIException");
        EXPECT_EQ(e.GetMessage(), L"x (0x80004005)");
    }
}

TEST(NCIMInitialize, SecondCallOnThreadSkipsSecuritySetUp) {
    plat::SimDomainBuilder sim;
    sim.node(L"MASTER").local();
    // An answer cached by an earlier test would otherwise stand in for this node's version.
    ncimcom::resetOsCheck();
    // On a fresh thread: the first call initialises, the second finds it done.
    std::thread([] {
        // The counter is process-wide and other tests may have raised it, so only the difference
        // is checked.
        int requests = ncimcom::securityRequests();
        EXPECT_EQ(NCIMInitialize(), 0);
        EXPECT_EQ(ncimcom::threadInitCount(), 1);
        EXPECT_EQ(ncimcom::securityRequests(), requests + 1);
        EXPECT_EQ(NCIMInitialize(), 0);
        EXPECT_EQ(ncimcom::threadInitCount(), 2);
        // The second call finds the thread initialised and gets 1 from CoInitializeEx, so it makes
        // no security request but still adds to the count.
        EXPECT_EQ(ncimcom::securityRequests(), requests + 1);
        // Two initialisations need two calls to bring the count back to zero.
        EXPECT_EQ(NCIMUninitialize(), 0);
        EXPECT_EQ(NCIMUninitialize(), 0);
        EXPECT_EQ(ncimcom::threadInitCount(), 0);
    }).join();
    // Another thread initialises on its own, and call security is set up once per process.
    std::thread([] {
        EXPECT_EQ(NCIMInitialize(), 0);
        // This thread made a request of its own, yet the set-up count remains 1.
        EXPECT_EQ(ncimcom::securitySetups(), 1);
        NCIMUninitialize();
    }).join();
}

TEST(NCIMInitialize, RefusesOldSystemFromCachedCheck) {
    plat::SimDomainBuilder sim;
    // Version 4.0 lies just below the limit, as the check asks for a major version above 4.
    sim.node(L"OLD").local().os(L"Windows NT", 4, 0, 1381);
    ncimcom::resetOsCheck();
    std::thread([&] {
        EXPECT_EQ(std::uint32_t(NCIMInitialize()), NCIM_E_OS_NOT_SUPPORTED);
        EXPECT_EQ(ncimcom::threadInitCount(), 0);  // COM untouched
        // The answer is kept for the process, even once the node is upgraded.
        sim.node(L"OLD").os(L"Windows Server 2003", 5, 2, 3790);
        EXPECT_EQ(std::uint32_t(NCIMInitialize()), NCIM_E_OS_NOT_SUPPORTED);
    }).join();
    // Drops the cached refusal, which would otherwise make NCIMInitialize fail in later tests of
    // this process.
    ncimcom::resetOsCheck();
}
