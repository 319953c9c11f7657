// Driving one page of the panel as the control object and a person do: the
// page messages the sheet sends, typed edits, ticked boxes, and the board's
// values read back through the core library.
#pragma once

#include "panel_fixture.h"
#include "qvl_page.h"
#include "test_board.h"
#include "width_names.h"

#include <dlfcn.h>

#include <cstring>

#include <utility>
#include <vector>

namespace paneltest {

class PageDriver : public Panel {
protected:
    // The page window holding a control.
    HWND PageOf(int id) const { return GetParent(Control(id)); }
    // A field of the page object holding a control, or of the page object of
    // a class (by name), as the control object reaches them. The pages'
    // classes are the panel module's own, without type information outside
    // it: these reach them without a dynamic type check.
    template <typename Page, typename T> __attribute__((no_sanitize("vptr"))) T& Field(int id, T Page::*member) const
    {
        return static_cast<Page*>(CWnd::FromHandlePermanent(PageOf(id)))->*member;
    }
    template <typename Page, typename T>
    __attribute__((no_sanitize("vptr"))) T& Field(const char* className, T Page::*member) const
    {
        for (HWND w = GetWindow(Sheet(), GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
            CWnd* object = CWnd::FromHandlePermanent(w);
            if (object && strcmp(object->GetRuntimeClass()->m_lpszClassName, className) == 0)
                return static_cast<Page*>(object)->*member;
        }
        ADD_FAILURE() << "no page " << className;
        static T none{};
        return none;
    }
    // The sheet's Live state, as its Live button sets it.
    __attribute__((no_sanitize("vptr"))) void SetLive(int id, int live) const
    {
        static_cast<CQvlPage*>(CWnd::FromHandlePermanent(PageOf(id)))->m_owner->SetLive(live);
    }
    // What the control object sends a page on Apply and Refresh.
    LRESULT ApplyPage(int id) const { return SendMessageA(PageOf(id), WM_QVW_APPLY, 0, 0); }
    LRESULT RefreshPage(int id) const { return SendMessageA(PageOf(id), WM_QVW_REFRESH, 0, 0); }
    void UpdatePage(int id) const { SendMessageA(PageOf(id), WM_QVW_UPDATEVIEW, 0, 0); }

    hQvl Camera() const
    {
        u32 camera = 0;
        panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
        return camera;
    }
    // A parameter read through the core library, the value passed in first.
    u32 Get(u32 param, u32 in = 0) const
    {
        u32 value = in;
        EXPECT_EQ(QVL_ParameterGet(Camera(), param, &value), QVL_OK) << std::hex << param;
        return value;
    }
    void Set(u32 param, u32 value) const { ASSERT_EQ(QVL_ParameterSet(Camera(), param, &value), QVL_OK); }

    // Replaces an edit's text as typed and leaves the edit (a click on the
    // current tab takes the focus).
    void Enter(int id, const std::string& text)
    {
        HWND const edit = Control(id);
        uitest::click(edit);
        uitest::key(VK_HOME);
        uitest::key(VK_END, uitest::kShift);
        uitest::typeKeys(text);
        uitest::pump();
        uitest::selectTab(Sheet(), Tabs()[(size_t)uitest::currentTab(Sheet())]);
        uitest::pump();
    }
    void Tick(int id, bool on)
    {
        uitest::check(Control(id), on);
        uitest::pump();
    }
    bool Ticked(int id) const { return uitest::checked(Control(id)); }
    bool Shown(int id) const { return IsWindowVisible(Control(id)) != FALSE; }
    int Row(int comboId) const { return uitest::comboSelection(Control(comboId)); }
    // The page's tab brought to the front.
    void ShowTab(const char* label)
    {
        ASSERT_TRUE(uitest::selectTab(Sheet(), label)) << label;
        uitest::pump();
        int const current = uitest::currentTab(Sheet());
        ASSERT_GE(current, 0);
        ASSERT_EQ(Tabs()[(size_t)current], label);
    }
};

// The panel over the core library's scripted board library (opened as
// "Any"): a test scripts the values the board answers and reads the
// parameter writes the page made, in order.
class ScriptedPage : public PageDriver {
protected:
    void SetUp() override
    {
        PageDriver::SetUp();
        setenv("QVL_LIBRARY_PATH", QVL_SCRIPTED_BOARD_DIR, 1);
        void* library = dlopen(widthnames::File(QVL_SCRIPTED_BOARD_DIR, "qvl0001").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto control = reinterpret_cast<const TestBoardControl* (*)()>(dlsym(library, "TestBoard_Control"));
        ASSERT_NE(control, nullptr);
        board = control();
        board->reset();
    }
    // Opens a camera on the scripted board with the pages of the mask.
    void OpenScripted(u32 mask, u32 busInfo = 0)
    {
        board->setValue(QVL_BOARD_BUS_INFO, busInfo);
        Open(mask);
        Configure(kRowAny);
        ASSERT_NE(Camera(), 0u);
    }
    void Script(std::initializer_list<std::pair<u32, u32>> values)
    {
        for (auto [param, value] : values) board->setValue(param, value);
    }
    // The parameter writes from call number `from` on: (parameter, value).
    std::vector<std::pair<u32, u32>> Writes(int from) const
    {
        std::vector<std::pair<u32, u32>> writes;
        for (int i = from; i < board->callCount(); ++i) {
            TestBoardCall call{};
            if (board->call(i, &call) && std::string(call.op) == "ParameterSet") writes.push_back({call.a, call.b});
        }
        return writes;
    }
    // The parameters read from call number `from` on.
    std::vector<u32> Reads(int from) const
    {
        std::vector<u32> reads;
        for (int i = from; i < board->callCount(); ++i) {
            TestBoardCall call{};
            if (board->call(i, &call) && std::string(call.op) == "ParameterGet") reads.push_back(call.a);
        }
        return reads;
    }
    // The acquisition commands from call number `from` on.
    std::vector<u32> Commands(int from) const
    {
        std::vector<u32> commands;
        for (int i = from; i < board->callCount(); ++i) {
            TestBoardCall call{};
            if (board->call(i, &call) && std::string(call.op) == "Acquire") commands.push_back(call.a);
        }
        return commands;
    }

    const TestBoardControl* board = nullptr;
};

} // namespace paneltest
