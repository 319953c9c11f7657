// The plug-in's export: the scan of the boards at index 0, and for each
// index the channel's camera opened and its descriptor filled.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapter_channel.h"
#include "barrier.h"
#include "settings.h"
#include "video_channel.h"

namespace vpro {
namespace {

// The QVL_BOARD_NUMBER word of board n (1..7).
constexpr u32 BoardWord(u32 n) { return QVL_BOARD_NUMBER_1 - 1 + n; }

// GetVideoChannel holds this for its whole call, so Scan, ChannelFor and every change to records
// and channels run one at a time.
std::mutex tableLock;
// Every record ever made lives until the process ends: the host may still
// hold a descriptor of an earlier scan.
std::vector<std::unique_ptr<AdapterChannel>> records;
// Each Scan refills this from empty in ascending board order, and GetVideoChannel's index i is
// channels[i]. A board that does not open gets no entry, so the boards after it move down one
// index.
std::vector<AdapterChannel*> channels; // the last scan's, at most kMaxChannels

eStat SetWord(hQvl camera, eParam param, u32 value) { return QVL_ParameterSet(camera, param, &value); }

// A channel for board n: the record that already holds the board open, or
// a new one.
AdapterChannel* ChannelFor(u32 board)
{
    // Only a record whose board is open is reused. A closed record for the same board stays in
    // records and a new one is appended, so records grows by one for each scan that finds a board
    // not held open.
    for (const auto& r : records)
        if (r->boardNumber == board && r->camera != kNotOpen) return r.get();
    records.push_back(std::make_unique<AdapterChannel>());
    records.back()->boardNumber = board;
    return records.back().get();
}

// Uses the same match as ChannelFor: true means Scan must not open this board again through the
// probe handle.
bool HeldOpen(u32 board)
{
    for (const auto& r : records)
        if (r->boardNumber == board && r->camera != kNotOpen) return true;
    return false;
}

void Scan()
{
    Trace("*** Scan for devices ***");
    // Only the pointers are dropped; the records they point at stay in records.
    channels.clear();
    // The INI path is looked up once per scan and shared by every channel's read and write.
    const std::string iniPath = FindIniPath();
    hQvl probe = 0;
    // If no probe handle can be made, channels stays empty and every index, 0 included, returns 1.
    if (QVL_Create(&probe, nullptr) != QVL_OK) {
        Trace("Failed to create Quorvel handle");
        return;
    }
    // These two words are set once. Only the board number changes on each pass.
    SetWord(probe, QVL_BOARD_TYPE, QVL_BOARD_TYPE_ANY);
    SetWord(probe, QVL_BOARD_MODE, QVL_MODE_ACQ_ONLY);
    // BoardWord(1) is QVL_BOARD_NUMBER_1 and each later n is the next word, so at most
    // kMaxChannels boards are tried.
    for (u32 n = 1; n <= kMaxChannels; ++n) {
        // A board this adapter holds open is found without opening it again.
        const bool held = HeldOpen(n);
        if (!held) {
            SetWord(probe, QVL_BOARD_NUMBER, BoardWord(n));
            if (QVL_Open(probe) != QVL_OK) continue;
        }
        AdapterChannel* c = ChannelFor(n);
        // The number is channels.size() before the push, which is the index the host will use. If
        // boards 1 and 3 open and board 2 does not, board 3 is "Quorvel Channel 1", and its INI
        // section follows that index, not the board.
        c->name = "Quorvel Channel " + std::to_string(channels.size());
        Trace("Found: ", c->name);
        ReadSettings(iniPath, *c);
        // Writing straight after reading puts both keys, defaults included, into the section of
        // each found channel.
        WriteSettings(iniPath, *c);
        if (!held) {
            // The close goes through a copy, so whatever QVL_Close does to the handle it is given,
            // probe stays as it was for the next board and for QVL_Destroy.
            hQvl closing = probe;
            QVL_Close(&closing);
        }
        channels.push_back(c);
    }
    QVL_Destroy(&probe);
}

void FailedBox(const AdapterChannel& c, bool withFile)
{
    std::string text = "Error: Failed to initialise board\n";
    // Only the failures that involve the configuration file name it in the box.
    if (withFile) text += std::string("Check INI file [") + c.configFile + "]";
    ShowBox(text);
}

// Opens the channel's board with its configuration file; 0 or 1.
u32 OpenChannel(char* errorText, AdapterChannel& c)
{
    hQvl camera = 0;
    eStat status = QVL_Create(&camera, nullptr);
    if (status != QVL_OK) {
        ReportError(status, "Failed to create Quorvel handle ", errorText);
        return 1;
    }
    char path[kPathSize];
    // The parameter is set through a pointer to a local copy of the record's path.
    std::memcpy(path, c.configFile, sizeof path);
    char* pathPointer = path;
    // Failures of these three settings are reported and boxed, but the open is still tried. Only a
    // failed QVL_Open makes the result 1.
    if ((status = QVL_ParameterSet(camera, QVL_CONFIG_FILE, &pathPointer)) != QVL_OK) {
        ReportError(status, std::string("Failed to set configuration file ") + path + " ", errorText);
        FailedBox(c, true);
    }
    if ((status = SetWord(camera, QVL_BOARD_NUMBER, BoardWord(c.boardNumber))) != QVL_OK) {
        ReportError(status, "Failed to set board number ", errorText);
        FailedBox(c, false);
    }
    if ((status = SetWord(camera, QVL_BOARD_MODE, QVL_MODE_ACQ_ONLY)) != QVL_OK) {
        ReportError(status, "Failed to set board config mode ", errorText);
        FailedBox(c, false);
    }
    if ((status = QVL_Open(camera)) != QVL_OK) {
        ReportError(status, std::string("Failed to initialise board using ") + c.configFile + " ", errorText);
        FailedBox(c, true);
        // c.camera is left as it was (kNotOpen), so the next request for this index tries the open
        // again.
        QVL_Destroy(&camera);
        return 1;
    }
    // Once the handle is stored here, HeldOpen is true for this board, and later scans list it
    // without opening it again.
    c.camera = camera;
    return 0;
}

int32_t ReadSize(AdapterChannel& c, eParam param, const char* failure, char* errorText)
{
    u32 value = 0;
    const eStat status = QVL_ParameterGet(c.camera, param, &value);
    // On failure the error text is written and -1 is returned, which the descriptor keeps as width
    // or height.
    if (status == QVL_OK) return static_cast<int32_t>(value);
    ReportError(status, failure, errorText);
    return -1;
}

// These are named arrays with linkage so that they can be template arguments of GuardedOp.
constexpr char kSetupCommonParams[] = "SetupCommonParams", kGetImageInfo[] = "GetImageInfo",
               kGetAcquisitionStatus[] = "GetAcquisitionStatus", kGetImage[] = "GetImage",
               kStartAcquisition[] = "StartAcquisition", kStopAcquisition[] = "StopAcquisition";

void Fill(char* errorText, AdapterChannel& c, VideoChannelDescriptor* d)
{
    // The context points at a record in records, which lives until the process ends, so a
    // descriptor from an earlier scan still points at a live record.
    d->context = &c;
    d->setupCommonParams = GuardedOp<SetupCommonParams, kSetupCommonParams>::Call;
    d->getImageInfo = GuardedOp<GetImageInfo, kGetImageInfo>::Call;
    d->getAcquisitionStatus = GuardedOp<GetAcquisitionStatus, kGetAcquisitionStatus>::Call;
    d->getImage = GuardedOp<GetImage, kGetImage>::Call;
    d->startAcquisition = GuardedOp<StartAcquisition, kStartAcquisition>::Call;
    d->stopAcquisition = GuardedOp<StopAcquisition, kStopAcquisition>::Call;
    d->width = ReadSize(c, QVL_ROI_XLENGTH, "Error : QVL_ParameterGet QVL_ROI_XLENGTH : ", errorText);
    d->height = ReadSize(c, QVL_ROI_YLENGTH, "Error : QVL_ParameterGet QVL_ROI_YLENGTH : ", errorText);
    // The name is cut to sizeof name - 1 = 255 characters and is always terminated.
    const size_t n = std::min(c.name.size(), sizeof d->name - 1);
    std::memcpy(d->name, c.name.data(), n);
    d->name[n] = '\0';
}

} // namespace
} // namespace vpro

extern "C" __attribute__((visibility("default"))) uint32_t GetVideoChannel(char* errorText, int32_t index,
                                                                           VideoChannelDescriptor* descriptor)
{
    using namespace vpro;
    // Index 0 rescans. Any other index reads the last scan's table, so a call with index 3 before
    // any call with index 0 finds channels empty and returns 1.
    return Guarded(errorText, "GetVideoChannel", [&]() -> uint32_t {
        std::lock_guard<std::mutex> hold(tableLock);
        Trace("GetVideoChannel: ", index);
        if (index == 0) Scan();
        if (index < 0 || static_cast<size_t>(index) >= channels.size() || descriptor == nullptr) {
            Trace("No more devices");
            return 1;
        }
        AdapterChannel& c = *channels[static_cast<size_t>(index)];
        // The board is opened on its first request and reused after that.
        if (c.camera == kNotOpen && OpenChannel(errorText, c) != 0) return 1;
        Fill(errorText, c, descriptor);
        return 0;
    });
}
