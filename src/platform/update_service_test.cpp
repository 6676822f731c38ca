/*
 * Checks product registrations by making them through the registration object and reading them
 * back from the node's directory with updateRegistrations, so the record is tested and not just
 * the return code. The fixture builds a domain whose current node is N1, sets up COM and creates
 * the object; its tear-down undoes the last two in reverse. Other cases cover COM being per
 * thread, a fault that fails every call, and the record of update program runs, which needs no
 * object.
 */
#include "platform/update_service.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sim/builder.h"
#include "platform/sim/state.h"

using namespace plat;

namespace {

class UpdateService : public ::testing::Test {
protected:
    void SetUp() override {
        sim.domain(L"CORP");
        sim.node(L"MASTER").local();
        sim.node(L"N1");
        // Registrations go to the current node. With MASTER as the local one, a test can tell the
        // two apart.
        sim.currentNode(L"N1");
        // COM must come before create(). kSOk rather than kSFalse also shows that no earlier test
        // left a use of COM open on this thread.
        ASSERT_EQ(CoInitializeEx(COINIT_APARTMENTTHREADED), kSOk);
        ASSERT_EQ(ProductRegistration::create(reg), kSOk);
    }
    void TearDown() override {
        // The object goes while COM is still set up on this thread.
        reg.reset();
        CoUninitialize();
    }
    std::vector<UpdateRegistration> recorded() {
        return updateRegistrations(sim.node(L"N1").dir());
    }

    SimDomainBuilder sim;
    std::unique_ptr<ProductRegistration> reg;
};

}  // namespace

TEST_F(UpdateService, ComIsPerThread) {
    EXPECT_EQ(CoInitializeEx(COINIT_APARTMENTTHREADED), kSFalse);
    // A refused model adds no use: SetUp holds one and the call above added a second, so the
    // CoUninitialize here and the one in TearDown balance them.
    EXPECT_EQ(CoInitializeEx(COINIT_MULTITHREADED), kRpcChangedMode);
    CoUninitialize();
    std::thread([] {
        std::unique_ptr<ProductRegistration> other;
        EXPECT_EQ(ProductRegistration::create(other), kCoNotInitialized);
        EXPECT_FALSE(other);
    }).join();
}

TEST_F(UpdateService, RecordsRegistrationsOnTheNode) {
    EXPECT_EQ(reg->RegisterProduct(L"Volume Manager", L"5.0", L"English", L"", L"{A}"), kSOk);
    EXPECT_EQ(reg->SetProductProperty(L"{a}", L"DescriptiveName", L"VM\r\nforged = 1"), kSOk);
    EXPECT_EQ(reg->RegisterProduct(L"Cluster", L"5.1", L"English", L"", L"{B}"), kSOk);
    // A second registration replaces the first, properties and all.
    EXPECT_EQ(reg->RegisterProduct(L"Volume Manager", L"5.1", L"English", L"", L"{A}"), kSOk);
    std::vector<UpdateRegistration> r = recorded();
    // Three registrations but two identifiers; the replaced {A} keeps its place before {B}.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].id, L"{A}");
    EXPECT_EQ(r[0].version, L"5.1");
    EXPECT_TRUE(r[0].properties.empty());
    EXPECT_EQ(reg->SetProductProperty(L"{A}", L"DescriptiveName", L"VM\r\nforged = 1"), kSOk);
    r = recorded();
    ASSERT_EQ(r[0].properties.size(), 1u);
    // CR and LF each become a space, hence two, so the value cannot start a line of its own in the
    // record.
    EXPECT_EQ(r[0].properties[0].second, L"VM  forged = 1");

    // Withdrawn; an unknown product is no failure.
    EXPECT_EQ(reg->UnregisterProduct(L"{A}"), kSOk);
    EXPECT_EQ(reg->UnregisterProduct(L"{A}"), kSOk);
    r = recorded();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, L"{B}");

    // Refused: no identifier, a property of an unknown product, a name that would break a line.
    EXPECT_EQ(reg->RegisterProduct(L"X", L"1", L"English", L"", L""), kEInvalidArg);
    EXPECT_EQ(reg->SetProductProperty(L"{Z}", L"DescriptiveName", L"x"), kEInvalidArg);
    // A name with = is refused, while the = inside a value above is kept.
    EXPECT_EQ(reg->SetProductProperty(L"{B}", L"a=b", L"x"), kEInvalidArg);
    EXPECT_TRUE(updateRegistrations(sim.node(L"MASTER").dir()).empty());
}

TEST_F(UpdateService, TheFaultSwitchFailsEveryCall) {
    ASSERT_EQ(reg->RegisterProduct(L"Cluster", L"5.1", L"English", L"", L"{B}"), kSOk);
    struct Case {
        const char* value;
        std::int32_t code;
    } cases[] = {{"1", kEFail}, {"on", kEFail}, {"0x80070005", std::int32_t(0x80070005)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        sim.node(L"N1").fault("update_service", c.value);
        EXPECT_EQ(reg->RegisterProduct(L"X", L"1", L"English", L"", L"{X}"), c.code);
        EXPECT_EQ(reg->SetProductProperty(L"{B}", L"DescriptiveName", L"x"), c.code);
        EXPECT_EQ(reg->UnregisterProduct(L"{B}"), c.code);
        std::wstring value = L"kept";
        EXPECT_EQ(reg->GetProductProperty(L"{B}", L"DescriptiveName", value), c.code);
        EXPECT_EQ(value, L"kept");
    }
    sim.node(L"N1").clearFault("update_service");
    // Three rounds of failed calls left {X} unrecorded, and {B} registered without a property.
    const std::vector<UpdateRegistration> r = recorded();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].properties.empty());
}

// A property reads back as it was set, its name compared ignoring case; what is missing keeps the
// caller's value.
TEST_F(UpdateService, GetsAPropertyOfARegisteredProduct) {
    ASSERT_EQ(reg->RegisterProduct(L"Cluster", L"5.1", L"English", L"", L"{B}"), kSOk);
    ASSERT_EQ(reg->SetProductProperty(L"{B}", L"AUTOFRESHLINE", L"YES"), kSOk);
    // AUTOFRESHLINETYPE begins with the name that was set, so finding nothing shows that whole
    // names are compared.
    struct Case {
        const wchar_t* id;
        const wchar_t* name;
        std::int32_t code;
        const wchar_t* value;
    } cases[] = {
        {L"{b}", L"autofreshline", kSOk, L"YES"},
        {L"{B}", L"AUTOFRESHLINETYPE", kSFalse, L"default"},
        {L"{Z}", L"AUTOFRESHLINE", kEInvalidArg, L"default"},
        {L"{B}", L"", kEInvalidArg, L"default"},
    };
    for (const Case& c : cases) {
        // Message writes the wide name as text; a plain ostream would not.
        SCOPED_TRACE(testing::Message() << c.name);
        std::wstring value = L"default";
        EXPECT_EQ(reg->GetProductProperty(c.id, c.name, value), c.code);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(UpdateService, RecordsTheUpdateProgramsRuns) {
    EXPECT_EQ(recordUpdateProgramRun(L"/silent \"a b\""), kSOk);
    EXPECT_EQ(recordUpdateProgramRun(L""), kSOk);
    // The program's record is kept apart from the registrations.
    EXPECT_TRUE(recorded().empty());
    const std::vector<UpdateProgramRun> runs = updateProgramRuns(sim.node(L"N1").dir());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].node, L"N1");
    EXPECT_EQ(runs[0].arguments, L"/silent \"a b\"");
    EXPECT_FALSE(runs[0].time.empty());
    // A run without arguments is still a run, recorded after the first.
    EXPECT_EQ(runs[1].arguments, L"");
}
