// The control object: construction, its pages by mask, the page set by
// board kind and mode, destruction.
#include "qvl_ctrl.h"

#include "pages.h"

#include <cstdio>

// Registers run-time class information for both sheet classes, which IsKindOf and DYNAMIC_DOWNCAST
// rely on.
IMPLEMENT_DYNAMIC(CQvlSheet, CPropertySheet)
IMPLEMENT_DYNAMIC(CQvlCtrl, CQvlSheet)

namespace {

constexpr const char* kCaption = "Quorvel Control";

// A slot in m_pages paired with the bit that selects it in a page mask.
struct PageBit {
    int slot;
    u32 bit;
};

// The order pages are created and added: the initial tab order.
constexpr PageBit kCreateOrder[] = {
    {kPageConfigure, QVW_PAGE_CONFIGURE},
    {kPageCamera, QVW_PAGE_CAMERA},
    {kPageStatus, QVW_PAGE_STATUS},
    {kPageSequence, QVW_PAGE_SEQUENCE},
    {kPageRoi, QVW_PAGE_ROI},
    {kPageInterrupt, QVW_PAGE_INTERRUPT},
    {kPageLut, QVW_PAGE_LUT},
    {kPageAcqTrig, QVW_PAGE_ACQTRIG},
    {kPageExposure, QVW_PAGE_EXPOSURE},
    {kPageIoPorts, QVW_PAGE_IOPORTS},
    {kPageComms, QVW_PAGE_COMMS},
    {kPageTest, QVW_PAGE_TEST},
    {kPagePocl, QVW_PAGE_POCL},
    {kPageRegister, QVW_PAGE_REGISTER},
    {kPageCxp, QVW_PAGE_CXP},
};

// Destruction order.
constexpr int kDestroyOrder[] = {kPageCxp,  kPageRegister, kPagePocl,     kPageInterrupt, kPageIoPorts,
                                 kPageTest, kPageComms,    kPageStatus,   kPageLut,       kPageCamera,
                                 kPageRoi,  kPageAcqTrig,  kPageExposure, kPageSequence,  kPageConfigure};

// Makes the page class for a slot: kPageSequence gets CQvlPageDisplay and kPageRegister gets
// CQvwPageDevice. An unknown slot gives null. The pages are deleted in the destructor.
CQvlPage* MakePage(int slot, CQvlSheet* owner)
{
    switch (slot) {
    case kPageConfigure:
        return new CQvlPageConfigure(owner);
    case kPageSequence:
        return new CQvlPageDisplay(owner);
    case kPageCamera:
        return new CQvlPageCamera(owner);
    case kPageRoi:
        return new CQvlPageRoi(owner);
    case kPageLut:
        return new CQvlPageLut(owner);
    case kPageAcqTrig:
        return new CQvlPageAcqtrig(owner);
    case kPageExposure:
        return new CQvlPageExposure(owner);
    case kPageComms:
        return new CQvlPageComms(owner);
    case kPageStatus:
        return new CQvlPageStatus(owner);
    case kPageTest:
        return new CQvlPageTest(owner);
    case kPageIoPorts:
        return new CQvlPageIoPorts(owner);
    case kPageInterrupt:
        return new CQvwPageIntrpt(owner);
    case kPagePocl:
        return new CQvwPagePocl(owner);
    case kPageRegister:
        return new CQvwPageDevice(owner);
    case kPageCxp:
        return new CQvwPageCxp(owner);
    default:
        return nullptr;
    }
}

} // namespace

CQvlCtrl::CQvlCtrl(CWnd* parent, tQvlErrHandler errorCallback)
    : CQvlSheet(kCaption, parent), m_errorCallback(errorCallback), m_parent(parent)
{
    // Builds the page set selected by QVW_PAGES_DEFAULT.
    DoConstruct(QVW_PAGES_DEFAULT);
}

CQvlCtrl::CQvlCtrl(CWnd* parent, u32 pageMask, tQvlErrHandler errorCallback)
    : CQvlSheet(kCaption, parent), m_errorCallback(errorCallback), m_parent(parent)
{
    DoConstruct(pageMask);
}

// The buttons are allocated first, so the destructor can delete them even after an early return.
// Failure of the counter frequency or of the frame-rate window returns before the event callback
// is set, before any page is made and before the semaphore is created.
void CQvlCtrl::DoConstruct(u32 pageMask)
{
    // Only the button objects are made here; their windows are created in CreateButtons.
    for (CButton*& b : m_buttons) b = new CButton;
    m_close = 0;
    m_acq = 1;
    m_comms = 1;
    m_init = m_live = m_apply = m_cameraLink = 0;
    // The sheet starts out hidden for CoaXPress, so CreatePages makes the Cxp page but does not
    // add it; ShowPagesForKind adds it later.
    m_cxpTabHidden = 1;
    m_camera = 0;
    m_preTabsVisible = QVL_MODE_NORMAL;
    LARGE_INTEGER frequency{};
    if (!QueryPerformanceFrequency(&frequency)) {
        Report("QvlCtrl::DoConstruct", kQvwNoStatus, "QPF() failed with error %d\n", (int)GetLastError());
        return;
    }
    m_counterFrequency = frequency.QuadPart;
    if (!StartFrameRateWindow("QvlCtrl::DoConstruct")) return;
    m_framesPerWindow = 10;
    m_frameRate = 10.0f;
    m_eventCallback = &CtrlEventCallback;
    CreatePages(pageMask);
    // At most one count, starting at one: this is the single token that a paint in flight holds.
    m_eventSemaphore = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    if (m_eventSemaphore != nullptr)
        InterlockedExchange(&m_pendingBuffers, 0);
    else
        Report("QvlCtrl::DoConstruct", kQvwNoStatus, "Failed to create event semaphore");
}

void CQvlCtrl::CreatePages(u32 pageMask)
{
    for (const PageBit& p : kCreateOrder) {
        if (!(pageMask & p.bit)) continue;
        m_pages[p.slot] = MakePage(p.slot, this);
        // Pages are added in kCreateOrder, which fixes the first tab order. A page outside the
        // mask is never made.
        if (p.slot != kPageCxp || m_cxpTabHidden == 0) AddPage(m_pages[p.slot]);
    }
}

CQvlCtrl::~CQvlCtrl()
{
    // The sheet lets go of its pages before the page objects are deleted.
    ForgetPages();
    for (int slot : kDestroyOrder) {
        delete m_pages[slot];
        m_pages[slot] = nullptr;
    }
    // The buttons are deleted in reverse index order, and each slot is nulled.
    for (int i = (int)m_buttons.size() - 1; i >= 0; --i) {
        delete m_buttons[i];
        m_buttons[i] = nullptr;
    }
    if (m_eventSemaphore != nullptr) CloseHandle(m_eventSemaphore);
}

// Formats printf-style into a CString and passes it to ErrHandler.
void CQvlCtrl::Report(const char* function, eStat code, const char* format, ...)
{
    CString message;
    va_list args;
    va_start(args, format);
    message.FormatV(format, args);
    va_end(args);
    ErrHandler(function, code, message);
}

void CQvlCtrl::ErrHandler(const char* function, eStat code, const char* message)
{
    // With no callback set, the message is dropped.
    if (m_errorCallback != nullptr) m_errorCallback(function, code, message);
}

// Starts a new counting window at the counter's current value with no frames counted. On failure
// the window is left as it was.
bool CQvlCtrl::StartFrameRateWindow(const char* function)
{
    LARGE_INTEGER now{};
    if (!QueryPerformanceCounter(&now)) {
        Report(function, kQvwNoStatus, "QPC() failed with error %d\n", (int)GetLastError());
        return false;
    }
    m_windowStart = now.QuadPart;
    m_framesCounted = 0;
    return true;
}

// ---------------------------------------------------------------------------
// The page set
// ---------------------------------------------------------------------------
bool CQvlCtrl::InSheet(int slot) const { return m_pages[slot] != nullptr && GetPageIndex(m_pages[slot]) >= 0; }

// Only a page that exists and is not already shown is added. AddPage appends, so a re-added tab
// goes last rather than back to its creation place.
void CQvlCtrl::AddSlot(int slot)
{
    if (m_pages[slot] != nullptr && !InSheet(slot)) AddPage(m_pages[slot]);
}

void CQvlCtrl::RemoveSlot(int slot)
{
    if (InSheet(slot)) RemovePage(m_pages[slot]);
}

void CQvlCtrl::ShowPagesForKind(u32 boardKind)
{
    static constexpr int kOutForCxp[] = {kPageAcqTrig,   kPageComms,   kPageExposure,
                                         kPageInterrupt, kPageIoPorts, kPageLut};
    static constexpr int kBackAfterCxp[] = {kPageInterrupt, kPageLut,     kPageAcqTrig,
                                            kPageExposure,  kPageIoPorts, kPageComms};
    // 1 means a CoaXPress board and 0 any other. Any other value leaves the tabs and
    // m_cxpTabHidden unchanged.
    if (boardKind == 1) {
        AddSlot(kPageCxp);
        m_cxpTabHidden = 0; // a CoaXPress board, whether or not its page exists
        for (int slot : kOutForCxp) RemoveSlot(slot);
    } else if (boardKind == 0) {
        RemoveSlot(kPageCxp);
        m_cxpTabHidden = 1;
        for (int slot : kBackAfterCxp) AddSlot(slot);
    }
}

// Acts only when the mode changed. Leaving comms-only re-adds the acquisition pages; acq-only
// drops Comms; comms-only drops the acquisition pages and a shown Cxp page. m_preTabsVisible is
// not updated here.
void CQvlCtrl::ShowPagesForMode()
{
    static constexpr int kAcquisitionPages[] = {kPageCamera, kPageStatus, kPageTest,    kPageSequence,
                                                kPageRoi,    kPagePocl,   kPageRegister};
    if (m_preTabsVisible == m_postTabsVisible) return;
    if (m_preTabsVisible == QVL_MODE_COMMS_ONLY)
        for (int slot : kAcquisitionPages) AddSlot(slot);
    if (m_postTabsVisible == QVL_MODE_ACQ_ONLY) RemoveSlot(kPageComms);
    if (m_postTabsVisible == QVL_MODE_COMMS_ONLY) {
        for (int slot : kAcquisitionPages) RemoveSlot(slot);
        if (m_cxpTabHidden == 0) {
            RemoveSlot(kPageCxp);
            m_cxpTabHidden = 1;
        }
    }
}

void CQvlCtrl::ShowPages(u32 boardKind)
{
    // Kind first, then mode: a comms-only mode removes the Cxp page that the kind step may just
    // have added.
    ShowPagesForKind(boardKind);
    ShowPagesForMode();
}

// ---------------------------------------------------------------------------
// What the pages read of other pages
// ---------------------------------------------------------------------------
namespace {

CQvlPageDisplay* Sequence(const std::array<CQvlPage*, kPageSlots>& pages)
{
    // An unchecked cast: the slot holds what MakePage made for kPageSequence, or null.
    return static_cast<CQvlPageDisplay*>(pages[kPageSequence]);
}

CQvlPageCamera* Camera(const std::array<CQvlPage*, kPageSlots>& pages)
{
    return static_cast<CQvlPageCamera*>(pages[kPageCamera]);
}

} // namespace

int CQvlCtrl::GetBayer() { return Sequence(m_pages) ? Sequence(m_pages)->m_bayer : 0; }
// Returns the Sequence page's format row index.
int CQvlCtrl::GetColourBands() { return Sequence(m_pages) ? Sequence(m_pages)->m_formatRow : 0; }
int CQvlCtrl::GetSeqLength() { return Sequence(m_pages) ? Sequence(m_pages)->m_seqLength : 0; }
int CQvlCtrl::GetInterlaced() { return Camera(m_pages) ? Camera(m_pages)->m_interlaced : 0; }

// The depth of the Camera page's depth row (8 without the page).
int CQvlCtrl::GetDepth()
{
    int const row = Camera(m_pages) ? Camera(m_pages)->m_depthRow : 0;
    constexpr int kRows = (int)(sizeof kQvwDepths / sizeof kQvwDepths[0]);
    // A row outside the table falls back to the first depth. With three depths, row 2 gives
    // kQvwDepths[2] and row 5 gives kQvwDepths[0].
    return row >= 0 && row < kRows ? kQvwDepths[row] : kQvwDepths[0];
}

// Null when there is no parent window.
void* CQvlCtrl::GetParentHandle() { return m_parent ? (void*)m_parent->m_hWnd : nullptr; }

eStat CQvlCtrl::BuildCaptureBuffers()
{
    // With no Sequence page, building and freeing the buffers both count as success.
    return Sequence(m_pages) ? Sequence(m_pages)->BuildCaptureBuffers() : (eStat)QVL_OK;
}
eStat CQvlCtrl::FreeCaptureBuffers()
{
    return Sequence(m_pages) ? Sequence(m_pages)->FreeCaptureBuffers() : (eStat)QVL_OK;
}

// Without a Sequence page there is nothing to save.
void CQvlCtrl::SaveSequence(hQvl camera, u32 firstFrame, u32 lastFrame)
{
    if (CQvlPageDisplay* page = Sequence(m_pages)) page->SaveSequence(camera, firstFrame, lastFrame);
}
