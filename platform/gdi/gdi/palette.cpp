// Palettes: logical palettes, the system palette of palette desktops and
// its realisation rule (free entries 10..245 identity in the foreground,
// nothing changes in the background).
#include "palette.h"

#include "dc.h"

#include "gdi/screen/desktop.h"

#include <algorithm>
#include <mutex>

namespace qvl::gdi {

namespace {

// Entries 10..245, 236 in all, are the only ones realisation may change; the rest are statics.
constexpr int kFirstFree = 10;
constexpr int kLastFree = 245;

// Guarded by its own lock, separate from the table lock. previous holds the palette as it was
// before the last realisation that changed something.
struct SystemPalette {
    std::mutex lock;
    bool made = false;
    std::vector<Rgb> current;
    std::vector<Rgb> previous;
    PaletteHooks hooks;
};

SystemPalette& TheSystemPalette()
{
    // Never freed, in the same way as the object table.
    static SystemPalette* palette = new SystemPalette;
    return *palette;
}

const Rgb kSixteen[16] = {{0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
                          {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
                          {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};

// The statics, then a 6x6x6 colour cube and 20 greys in the free entries.
std::vector<Rgb> DefaultSystemPalette(int size)
{
    // A 16-colour desktop gets the fixed 16-colour set. Any size other than 16 or 256 gives an
    // empty palette, which RealizePalette then leaves alone.
    if (size == 16) return std::vector<Rgb>(std::begin(kSixteen), std::end(kSixteen));
    if (size != 256) return {};
    std::vector<Rgb> p(256);
    int i = kFirstFree;
    // The cube takes 216 entries, 10..225, with channel steps of 51 (0, 51, ..., 255).
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) p[i++] = {uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51)};
    // The greys fill entries 226..245: k = 1..20 gives levels 12, 24, ..., 240.
    for (int k = 1; i <= kLastFree; ++k) p[i++] = {uint8_t(k * 12), uint8_t(k * 12), uint8_t(k * 12)};
// The static entries are written last, so they overwrite whatever the loops put at their indices.
#define QVL_STATIC_ENTRY(index, r, g, b) p[index] = {r, g, b};
#include "../tables/static_palette.def"
#undef QVL_STATIC_ENTRY
    return p;
}

// Made on first use from the desktop's palette size.
void EnsureMade(SystemPalette& s)
{
    // Callers hold s.lock. ResetSystemPalette clears made, so the next use rebuilds both current
    // and previous from the desktop's palette size at that time.
    if (s.made) return;
    s.current = DefaultSystemPalette(Desktop().paletteSize);
    s.previous = s.current;
    s.made = true;
}

bool Foreground(const DcObj& dc, const PaletteHooks& hooks)
{
    // A DC forced into the background, or one not tied to a window, never realises. With no hook
    // installed, any window DC counts as foreground.
    if (dc.attr.paletteBackground || dc.window == nullptr) return false;
    return hooks.isForeground == nullptr || hooks.isForeground(dc.window);
}

} // namespace

std::vector<Rgb> SystemPaletteSnapshot()
{
    SystemPalette& s = TheSystemPalette();
    std::lock_guard<std::mutex> lock(s.lock);
    EnsureMade(s);
    return s.current;
}

std::vector<Rgb> PreviousSystemPalette()
{
    SystemPalette& s = TheSystemPalette();
    std::lock_guard<std::mutex> lock(s.lock);
    EnsureMade(s);
    return s.previous;
}

void ResetSystemPalette()
{
    SystemPalette& s = TheSystemPalette();
    std::lock_guard<std::mutex> lock(s.lock);
    s.made = false;
}

void SetPaletteHooks(const PaletteHooks& hooks)
{
    SystemPalette& s = TheSystemPalette();
    std::lock_guard<std::mutex> lock(s.lock);
    s.hooks = hooks;
}

} // namespace qvl::gdi

using namespace qvl::gdi;

HPALETTE CreatePalette(const LOGPALETTE* log)
{
    QVL_GDI_FAULT_POINT(HPALETTE);
    // The header must be version 0x300 and hold between 1 and 256 entries.
    if (log == nullptr || log->palVersion != 0x300 || log->palNumEntries == 0 || log->palNumEntries > 256) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto palette = std::make_shared<PaletteObj>();
    palette->entries.assign(log->palPalEntry, log->palPalEntry + log->palNumEntries);
    return AddObject(palette);
}

HPALETTE SelectPalette(HDC handle, HPALETTE palette, BOOL forceBackground)
{
    QVL_GDI_FAULT_POINT(HPALETTE);
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr || Find<PaletteObj>(palette) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The force-background flag stays on the DC until the next SelectPalette and decides how later
    // realisations go.
    dc->attr.paletteBackground = forceBackground != FALSE;
    return SwapSelection(dc->attr.palette, palette);
}

UINT RealizePalette(HDC handle)
{
    QVL_GDI_FAULT_POINT(UINT);
    auto dc = Find<DcObj>(handle);
    auto palette = dc != nullptr ? Find<PaletteObj>(dc->attr.palette) : nullptr;
    if (palette == nullptr) return GDI_ERROR;
    std::vector<PALETTEENTRY> entries;
    {
        // The entries are copied under the table lock, which is released before the system
        // palette's lock is taken, so the two locks are never held together here.
        std::lock_guard<std::mutex> lock(TableLock());
        entries = palette->entries;
    }
    SystemPalette& s = TheSystemPalette();
    UINT changed = 0;
    PaletteHooks hooks;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        EnsureMade(s);
        hooks = s.hooks;
        // Only a 256-entry system palette, realised from the foreground, ever changes. Every other
        // case realises nothing and returns 0.
        if (s.current.size() != 256 || !Foreground(*dc, hooks)) return 0;
        std::vector<Rgb> before = s.current;
        // Logical entries map by index. A 100-entry palette writes system entries 10..99, and a
        // palette of 10 entries or fewer writes none.
        const int last = std::min<int>(kLastFree, static_cast<int>(entries.size()) - 1);
        for (int i = kFirstFree; i <= last; ++i) {
            const Rgb c{entries[i].peRed, entries[i].peGreen, entries[i].peBlue};
            if (!(s.current[i] == c)) {
                s.current[i] = c;
                ++changed;
            }
        }
        // previous is replaced only when something actually changed, so UpdateColors always maps
        // from the palette before the last change.
        if (changed != 0) s.previous = std::move(before);
    }
    // The hook runs after the lock is dropped, so it may call back into these palette functions.
    if (changed != 0 && hooks.paletteChanged != nullptr) hooks.paletteChanged(dc->window);
    return changed;
}

BOOL UnrealizeObject(HGDIOBJ object)
{
    QVL_GDI_FAULT_POINT(BOOL);
    auto o = FindObject(object);
    return o != nullptr && (o->kind == Kind::Palette || o->kind == Kind::Brush) ? TRUE : FALSE;
}

BOOL UpdateColors(HDC handle)
{
    QVL_GDI_FAULT_POINT(BOOL);
    auto dc = Find<DcObj>(handle);
    if (dc == nullptr) return FALSE;
    // Only surfaces that use the system palette hold indices to remap; any other surface returns
    // TRUE untouched.
    if (dc->surface == nullptr || dc->surface->colours != Colours::System) return TRUE;
    const std::vector<Rgb> previous = PreviousSystemPalette();
    const std::vector<Rgb> current = SystemPaletteSnapshot();
    NearestIndex nearest({current.data(), static_cast<int>(current.size())});
    uint8_t remap[256];
    // Each old index maps to the current entry nearest its old colour. If entry 12 changed, pixels
    // holding 12 move to whichever index now comes closest to the colour 12 used to show. Indices
    // beyond a shorter previous palette keep their value.
    for (int i = 0; i < 256; ++i)
        remap[i] = i < static_cast<int>(previous.size()) ? nearest(previous[i]) : static_cast<uint8_t>(i);
    Draw(*dc, ExtentRect(*dc), nullptr, [&](const DrawSpan& span) {
        for (int y = span.surfaceRect.top; y < span.surfaceRect.bottom; ++y) {
            uint8_t* row = dc->surface->Row(y);
            // Each pixel is read as a one-byte index.
            for (int x = span.surfaceRect.left; x < span.surfaceRect.right; ++x) row[x] = remap[row[x]];
        }
    });
    return TRUE;
}

UINT GetSystemPaletteEntries(HDC handle, UINT start, UINT count, LPPALETTEENTRY entries)
{
    if (Find<DcObj>(handle) == nullptr) return 0;
    const std::vector<Rgb> current = SystemPaletteSnapshot();
    // A null buffer asks for the palette's size. Otherwise copying stops at count or at the end of
    // the palette, whichever comes first, and the number copied is returned.
    if (entries == nullptr) return static_cast<UINT>(current.size());
    UINT n = 0;
    for (; n < count && start + n < current.size(); ++n) {
        const Rgb c = current[start + n];
        entries[n] = {c.r, c.g, c.b, 0};
    }
    return n;
}

UINT GetPaletteEntries(HPALETTE handle, UINT start, UINT count, LPPALETTEENTRY entries)
{
    auto palette = Find<PaletteObj>(handle);
    if (palette == nullptr) return 0;
    // The entries are shared, so both the size and the copy are taken under the table lock.
    std::lock_guard<std::mutex> lock(TableLock());
    const size_t size = palette->entries.size();
    if (entries == nullptr) return static_cast<UINT>(size);
    UINT n = 0;
    for (; n < count && start + n < size; ++n) entries[n] = palette->entries[start + n];
    return n;
}

UINT GetNearestPaletteIndex(HPALETTE handle, COLORREF colour)
{
    auto palette = Find<PaletteObj>(handle);
    if (palette == nullptr) return CLR_INVALID;
    std::vector<Rgb> table;
    {
        // The colours are copied out under the lock, and the nearest-colour search runs on the
        // copy.
        std::lock_guard<std::mutex> lock(TableLock());
        for (const PALETTEENTRY& e : palette->entries) table.push_back({e.peRed, e.peGreen, e.peBlue});
    }
    NearestIndex nearest({table.data(), static_cast<int>(table.size())});
    return nearest({GetRValue(colour), GetGValue(colour), GetBValue(colour)});
}
