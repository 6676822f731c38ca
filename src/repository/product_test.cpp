/*
 * Checks the accessors of product, platform, message and init-parameter keys on small in-memory
 * keys. Values are stored as text or through setters and read back through a view or a typed key,
 * which pins down the defaults of missing properties and the handling of odd values.
 */
#include "repository/product.h"

#include <gtest/gtest.h>

#include "repository/message_key.h"

namespace {

TEST(Product, ModeIsNormalised) {
    struct Case {
        const wchar_t* stored;  // null: missing
        int mode;
    } cases[] = {{nullptr, 1}, {L"0", 1}, {L"1", 1},  {L"2", 2}, {L"5", 5},
                 {L"6", 1},    {L"7", 1}, {L"-3", 1}, {L"x", 1}};
    for (const auto& c : cases) {
        DbKey k(L"Entry");
        // Stored as MODE and read as Mode, so the case also shows that the spelling's case does
        // not matter.
        if (c.stored) k.setStringProperty(L"MODE", c.stored);
        EXPECT_EQ(asProduct(&k).getMode(), c.mode) << (c.stored ? c.stored : L"(missing)");
    }
}

TEST(Product, DefaultsFlagsAndRoundTrips) {
    DbKey k(L"Entry");
    ProductView p = asProduct(&k);
    EXPECT_EQ(p.getCheckCondition(), 2);
    EXPECT_EQ(p.getType(), 1);
    EXPECT_EQ(p.getDR(), 2);
    EXPECT_EQ(p.getProductID(), L"");
    EXPECT_FALSE(p.isParent());

    const wchar_t* flags[] = {L"IsParent", L"RequirePatch", L"RequireBackup", L"RemoveOnUpgrade",
                              L"LegacyOptions"};
    // Runs parallel to flags: entry i must read the property named by flags[i].
    bool (ProductView::*readers[])() const = {
        &ProductView::isParent, &ProductView::isPatchRequired, &ProductView::isBackupRequired,
        &ProductView::isRemovedOnUpgrade, &ProductView::hasLegacyOptions};
    for (int i = 0; i < 5; ++i) {
        // A flag is set only by the value 1; 2 is a number but still reads as false.
        k.setStringProperty(flags[i], L"2");
        EXPECT_FALSE((p.*readers[i])()) << flags[i];
        k.setStringProperty(flags[i], L"1");
        EXPECT_TRUE((p.*readers[i])()) << flags[i];
    }

    Product typed(L"Typed");
    typed.setVersion(L"5.1.0.0");
    typed.setOSSP(2);
    EXPECT_EQ(typed.getVersion(), L"5.1.0.0");
    EXPECT_EQ(typed.getOSSP(), 2);
    typed.setStringProperty(L"productid", L"{ABC}");  // stored spelling does not matter
    EXPECT_EQ(typed.getProductID(), L"{ABC}");
}

TEST(PlatformRequirement, MissingAndEmptyServicePackDiffer) {
    struct Case {
        const wchar_t* stored;  // null: missing
        int servicePack;
    } cases[] = {{nullptr, -1}, {L"0", 0}, {L"", 0}, {L"abc", 0}, {L"2", 2}};
    for (const auto& c : cases) {
        DbKey k(L"Platform");
        // Leaving the property out is the only case here that reaches the default of -1.
        if (c.stored) k.setStringProperty(L"servicepack", c.stored);
        EXPECT_EQ(asPlatformRequirement(&k).getServicePack(), c.servicePack)
            << (c.stored ? c.stored : L"(missing)");
    }
    PlatformRequirement pr(L"P");
    EXPECT_EQ(pr.getOSLevel(), 23);
    EXPECT_EQ(pr.getServerCore(), 0);
    pr.setMajorVersion(6);
    pr.setMode(1);
    EXPECT_EQ(pr.getMajorVersion(), 6);
    int kt = 0;
    pr.getIntProperty(L"KeyType", kt);
    // The typed constructor stores the key type itself; nothing above sets it.
    EXPECT_EQ(kt, 13);
}

TEST(Message, AccessorsOnPlainEntries) {
    DbKey k(L"Entry");
    MessageView m = asMessage(&k);
    EXPECT_EQ(m.getMode(), 1);
    EXPECT_EQ(m.getValue(), 0);
    // The list has two entries even when neither property exists, so positions stay fixed.
    EXPECT_EQ(m.getParams(), (std::vector<std::wstring>{L"", L""}));
    k.setStringProperty(L"Param2", L"C:");
    EXPECT_EQ(m.getParams(), (std::vector<std::wstring>{L"", L"C:"}));
    k.removeProperty(L"Param2");
    k.setStringProperty(L"Param1", L"512");
    k.setStringProperty(L"Param3", L"ignored");
    // Param3 is stored but is not part of the list.
    EXPECT_EQ(m.getParams(), (std::vector<std::wstring>{L"512", L""}));

    // The check's Name is a property; the key keeps its own name.
    Message typed(L"Key");
    typed.setName(L"DiskSpace");
    EXPECT_EQ(typed.getName(), L"DiskSpace");
    // Message brings the property accessor into scope under the same name, so the key's own name
    // needs the qualified call.
    EXPECT_EQ(typed.DbKey::getName(), L"Key");
}

TEST(RepositoryInitParams, PortAndDefaults) {
    RepositoryInitParams rip;
    EXPECT_EQ(rip.getName(), L"RepositoryInitParams");
    EXPECT_EQ(rip.getMasterPort(), 0);
    EXPECT_EQ(rip.getMasterIP(), L"");
    EXPECT_EQ(rip.setMasterPort(1024), 0);
    std::wstring text;
    rip.getStringProperty(L"MasterPort", text);
    // Set as a number, the port is readable as decimal text.
    EXPECT_EQ(text, L"1024");
}

}  // namespace
