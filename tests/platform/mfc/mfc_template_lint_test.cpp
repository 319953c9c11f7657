// Every template on the resource chain (the panel's among them): unique
// ids, controls inside the dialog, no overlaps but group boxes and labels
// drawn at one place as alternatives, radio groups starting with WS_GROUP.
#include "mfc_test_support.h"

#include <dlfcn.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Labels of one rectangle are alternatives a page shows one at a time.
bool Alternatives(const DLGITEM_QVL& a, const DLGITEM_QVL& b)
{
    return a.kind == DlgKind::Static && b.kind == DlgKind::Static && a.x == b.x && a.y == b.y && a.cx == b.cx &&
           a.cy == b.cy;
}

bool Overlap(const DLGITEM_QVL& a, const DLGITEM_QVL& b)
{
    if (Alternatives(a, b)) return false;
    return a.x < b.x + b.cx && b.x < a.x + a.cx && a.y < b.y + b.cy && b.y < a.y + a.cy;
}

std::vector<std::string> Lint(const DLGTEMPLATE_QVL& dlg)
{
    std::vector<std::string> faults;
    std::set<int> ids;
    auto name = [&](size_t i) { return std::to_string(dlg.id) + " item " + std::to_string(i); };
    for (size_t i = 0; i < dlg.itemCount; ++i) {
        const DLGITEM_QVL& item = dlg.items[i];
        if (item.id != -1 && !ids.insert(item.id).second) faults.push_back(name(i) + ": id used twice");
        if (item.x < 0 || item.y < 0 || item.x + item.cx > dlg.cx || item.y + item.cy > dlg.cy)
            faults.push_back(name(i) + ": outside the dialog");
        bool const radio = item.kind == DlgKind::RadioButton;
        bool const follows = i > 0 && dlg.items[i - 1].kind == DlgKind::RadioButton;
        if (radio && !follows && !(item.style & WS_GROUP)) faults.push_back(name(i) + ": radio group without WS_GROUP");
        for (size_t j = i + 1; j < dlg.itemCount; ++j) {
            const DLGITEM_QVL& other = dlg.items[j];
            if (item.kind == DlgKind::GroupBox || other.kind == DlgKind::GroupBox) continue;
            if (Overlap(item, other)) faults.push_back(name(i) + " overlaps item " + std::to_string(j));
        }
    }
    return faults;
}

// Loading the panel module puts its templates on the chain (its entry runs
// at load); unloading takes them off.
TEST(MfcTemplateLint, EveryRegisteredTemplateIsSound)
{
    void* panel = dlopen(QVL_PANEL_MODULE, RTLD_NOW);
    ASSERT_NE(panel, nullptr) << dlerror();
    std::vector<const DLGTEMPLATE_QVL*> all(256);
    size_t const n = AfxDialogTemplates(all.data(), all.size());
    ASSERT_LE(n, all.size());
    all.resize(n);
    ASSERT_NE(AfxFindDialogTemplate(16160), nullptr) << "the panel's templates are not on the chain";
    std::set<UINT> dialogIds;
    for (const DLGTEMPLATE_QVL* dlg : all) {
        EXPECT_TRUE(dialogIds.insert(dlg->id).second) << "dialog id " << dlg->id << " twice";
        for (const std::string& fault : Lint(*dlg)) ADD_FAILURE() << fault;
    }
    dlclose(panel);
    EXPECT_EQ(AfxFindDialogTemplate(16160), nullptr);
}

// The lint itself finds each kind of fault.
constexpr DLGITEM_QVL kBadItems[] = {
    {DlgKind::PushButton, 1, 0, 0, 20, 10, "a", 0, nullptr},
    {DlgKind::PushButton, 1, 30, 0, 20, 10, "same id", 0, nullptr},
    {DlgKind::Edit, 2, 10, 5, 20, 10, nullptr, 0, nullptr},
    {DlgKind::Static, 3, 90, 0, 20, 10, "outside", 0, nullptr},
    {DlgKind::RadioButton, 4, 0, 30, 20, 10, "r", 0, nullptr},
};

TEST(MfcTemplateLint, FindsEachKindOfFault)
{
    constexpr DLGTEMPLATE_QVL bad = MakeDialogTemplate(1, "bad", 100, 50, WS_CHILD, kBadItems);
    std::vector<std::string> const faults = Lint(bad);
    auto has = [&](const char* what) {
        for (const std::string& f : faults)
            if (f.find(what) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("id used twice"));
    EXPECT_TRUE(has("overlaps"));
    EXPECT_TRUE(has("outside the dialog"));
    EXPECT_TRUE(has("without WS_GROUP"));
}

// Labels of one rectangle pass; a label over part of another does not.
constexpr DLGITEM_QVL kLabelItems[] = {
    {DlgKind::Static, 1, 0, 0, 30, 8, "one", 0, nullptr},
    {DlgKind::Static, 2, 0, 0, 30, 8, "other", 0, nullptr},
    {DlgKind::Static, 3, 20, 0, 30, 8, "shifted", 0, nullptr},
};

TEST(MfcTemplateLint, LabelsOfOnePlaceAreAlternatives)
{
    constexpr DLGTEMPLATE_QVL labels = MakeDialogTemplate(2, "labels", 100, 50, WS_CHILD, kLabelItems);
    std::vector<std::string> const faults = Lint(labels);
    EXPECT_EQ(faults, (std::vector<std::string>{"2 item 0 overlaps item 2", "2 item 1 overlaps item 2"}));
}

} // namespace
