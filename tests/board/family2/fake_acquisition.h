// A stand-in for the acquisition device "\\.\kestrane<n>" of a second-family
// board while the machine carries no acquisition driver of its own: device
// information, one claim at a time, register lists on the board's
// acquisition window with configuration reads, and a parked event request
// that waits until it is cancelled. Counts the register-list requests. The
// claim's owner gives it up with its handle.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "cda_ioctl.h"
#include "device_io.h"
#include "sim/machine.h"

class FakeAcquisition : public qvl::dev::Device {
public:
    explicit FakeAcquisition(std::shared_ptr<qvl::sim::Board> board) : board_(std::move(board)) { }
    DWORD Create(qvl::dev::FileObject*) override { return ERROR_SUCCESS; }
    void Cleanup(qvl::dev::FileObject* file) override
    {
        std::lock_guard<std::mutex> l(lock_);
        if (owner_ == file) owner_ = nullptr;
    }
    void Close(qvl::dev::FileObject*) override { }
    void Dispatch(const qvl::dev::RequestPtr& request) override
    {
        switch (request->Code()) {
        case CDA_IOCTL_DEVICEINFO:
            return Info(request);
        case CDA_IOCTL_CLAIM:
            return Claim(request);
        case CDA_IOCTL_REGLIST:
            ++regLists;
            return RegList(request);
        case CDA_IOCTL_EVENT:
            // Parked until the owner's close cancels it.
            if (!request->MarkCancelable(
                    [](const qvl::dev::RequestPtr& r) { r->Complete(ERROR_OPERATION_ABORTED, 0); }))
                request->Complete(ERROR_OPERATION_ABORTED, 0);
            return;
        default:
            request->Complete(ERROR_SUCCESS, 0);
        }
    }

    std::atomic<int> regLists{0};

private:
    void Info(const qvl::dev::RequestPtr& request)
    {
        const qvl::sim::PciIdentity& id = board_->pci->Identity();
        CdaDeviceInfo info{
            0x01000000, CDA_DEVICE_KIND_PCI, id.deviceId, id.vendorId, id.subsystemVendorId, id.subsystemId, 0, 0, 0};
        auto& out = request->Out();
        if (out.size() < sizeof info) return request->Complete(ERROR_INSUFFICIENT_BUFFER, 0);
        std::memcpy(out.data(), &info, sizeof info);
        request->Complete(ERROR_SUCCESS, sizeof info);
    }
    void Claim(const qvl::dev::RequestPtr& request)
    {
        std::lock_guard<std::mutex> l(lock_);
        if (owner_ != nullptr && owner_ != request->File()) return request->Complete(ERROR_BUSY, 0);
        owner_ = request->File();
        request->Complete(ERROR_SUCCESS, 0);
    }
    void RegList(const qvl::dev::RequestPtr& request)
    {
        std::vector<uint8_t>& list = request->Out();
        if (list.empty()) list = request->In();
        for (size_t at = 0; at + sizeof(CdaRegListEntry) <= list.size(); at += sizeof(CdaRegListEntry)) {
            CdaRegListEntry e;
            std::memcpy(&e, list.data() + at, sizeof e);
            bool ok = true;
            if (e.dwOperation & CDA_OP_CONF_READ)
                ok = board_->pci->ConfigRead(e.dwOffset, 4, e.dwData);
            else if (e.dwOperation & CDA_OP_READ)
                ok = board_->pci->RegisterRead(e.dwOffset, 4, e.dwData);
            else if (e.dwOperation & CDA_OP_WRITE)
                ok = board_->pci->RegisterWrite(e.dwOffset, 4, e.dwData);
            std::memcpy(list.data() + at, &e, sizeof e);
            if (!ok) return request->Complete(ERROR_INVALID_PARAMETER, 0);
        }
        request->Complete(ERROR_SUCCESS, list.size());
    }

    std::shared_ptr<qvl::sim::Board> board_;
    std::mutex lock_;
    qvl::dev::FileObject* owner_ = nullptr;
};
