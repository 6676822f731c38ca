// Helpers of the product-description tests: small trees written as key-tree text, a repository
// that MirelDb points at for the length of a test, and the staged media and message texts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/keyconverter.h"
#include "foundation/messages.h"
#include "platform/files.h"
#include "platform/text.h"
#include "repository/component.h"
#include "repository/repository.h"

namespace prodinfo_testing {

inline std::wstring mediaDir() { return plat::fromUtf8(MIREL_TEST_MEDIA_DIR); }

// The message texts of the staged language module (loaded once per process).
inline void loadMessages() {
    ASSERT_EQ(loadMessageLibrary(L"lexicon.dll", mediaDir() + L"/enu"), 0u);
}

inline std::unique_ptr<DbKey> parseTree(std::wstring_view text) {
    return std::unique_ptr<DbKey>(KeyConverter().convertXMLToDbKey(text));
}

inline std::vector<std::wstring> namesOf(const std::vector<DbKey*>& keys) {
    std::vector<std::wstring> names;
    for (const DbKey* k : keys) names.push_back(k ? k->getName() : L"<null>");
    return names;
}

// A repository whose root holds the children of the root of the given text (plain keys, as an
// install plan or a hand-made tree gives them); MirelDb points at it until the fixture ends.
class RepositoryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { loadMessages(); }

    void SetUp() override {
        saved_ = MirelDb;
        MirelDb = &repo_;
    }
    void TearDown() override { MirelDb = saved_; }

    void load(std::wstring_view text) {
        auto tree = parseTree(text);
        ASSERT_TRUE(tree);
        for (DbKey* child : tree->children()) (void)repo_.addChild(child->clone());
    }
    DbKey* key(std::wstring_view path) const { return repo_.getKey(path); }

    MirelRepository repo_{L"Mirel"};

private:
    MirelRepository* saved_ = nullptr;
};

// Every component's package as a small file naming the product code its description gives, where
// the package check looks for it: the media folder, then the component's own folder.
inline void stagePackageFiles(MirelRepository& repo, const std::wstring& media) {
    for (DbKey* key : repo.getComponents(3)) {
        const auto c = asComponent(key);
        const std::wstring folder = media + L"\\" + c.getSourcePath();
        ASSERT_EQ(plat::createDirectories(folder), 0u);
        ASSERT_EQ(plat::writeFile(folder + L"\\" + c.getPackageName(),
                                  "product_code = " + plat::toUtf8(c.getGuid()) + "\n"),
                  0u);
    }
}

}  // namespace prodinfo_testing
