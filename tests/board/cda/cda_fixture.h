// A simulated machine with first-family boards and a helper to open them
// through the device-access layer.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cda/cda.h"
#include "device_io.h"
#include "sim/faults.h"
#include "sim/machine.h"
#include "sim_boot.h"

// Two boards of one model (subsystem 0x03D0) and one of another (0x0310).
inline const char* kThreeBoards = "[board0]\nmodel = TW-QVL-DOGWOOD-PE4\ncom_ports = COM3, COM4\n"
                                  "[board1]\nmodel = TW-QVL-FIR-PE4\n"
                                  "[board2]\nmodel = TW-QVL-DOGWOOD-PE4H\n";

struct ReportLog {
    struct Entry {
        u32 slot;
        std::string function;
        u32 status;
        std::string message;
    };
    std::mutex lock;
    std::vector<Entry> entries;

    static ReportLog& Get()
    {
        static ReportLog log;
        return log;
    }
    static void Callback(u32 slot, const char* function, u32 status, const char* message)
    {
        ReportLog& log = Get();
        std::lock_guard<std::mutex> l(log.lock);
        log.entries.push_back({slot, function, status, message});
    }
    bool Has(const std::string& message)
    {
        std::lock_guard<std::mutex> l(lock);
        for (const Entry& e : entries)
            if (e.message == message) return true;
        return false;
    }
};

class CdaMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qvltest::Booted(kThreeBoards));
        machine = qvl::sim::Current();
        ReportLog::Get().entries.clear();
    }
    void TearDown() override
    {
        for (u32 slot : opened) CDA_Close(slot);
        qvl::sim::ClearFaults();
        machine.reset();
        qvl::sim::Shutdown();
    }

    static CdaOpenRequest Request(u32 board, u16 subsystem = 0x03D0, u16 device = 0x0300, u32 mode = CDA_OPEN_BY_PCI_ID)
    {
        return {mode, board, device, 0x10EE, 0x5457, subsystem, 0xDA000011u};
    }
    // Opens and remembers the slot for the tear-down; returns the status.
    u32 Open(const CdaOpenRequest& request, u32& slot, u32 listBytes = 4092)
    {
        CdaDeviceRecord* record = nullptr;
        u32 status = CDA_Open(&slot, &request, &record, listBytes, &ReportLog::Callback);
        if (status == 0) {
            opened.push_back(slot);
            records_[slot] = record;
            EXPECT_EQ(record->dwSlot, slot);
            if (request.dwMode != CDA_OPEN_SIMULATED) AwaitEventRequests(++parked_);
        }
        return status;
    }
    u32 Close(u32 slot)
    {
        if (Record(slot)->dwMode != CDA_OPEN_SIMULATED) --parked_;
        std::erase(opened, slot);
        return CDA_Close(slot);
    }
    // Waits until the event threads have their requests parked, so that a
    // request fault armed afterwards strikes the test's own request.
    static void AwaitEventRequests(size_t count)
    {
        for (int i = 0; i < 10000 && qvl::dev::PendingRequestCount() < count; ++i) Sleep(1);
        ASSERT_GE(qvl::dev::PendingRequestCount(), count);
    }
    // The record of a slot, as CDA_Open handed it out.
    CdaDeviceRecord* Record(u32 slot) { return records_[slot]; }
    // True when fn made no driver request: a request fault armed before it
    // is still armed afterwards.
    bool MakesNoRequest(u32 slot, const std::function<void()>& fn)
    {
        qvl::sim::ArmFault(qvl::sim::Fault::Request, 1);
        fn();
        u32 value = 0;
        bool armed = CDA_RegRead(slot, CDA_OP_UI32 | CDA_OP_NO_FLUSH, 0x100, &value) != 0;
        qvl::sim::ArmFault(qvl::sim::Fault::Request, 0);
        return armed;
    }
    qvl::sim::Family1Board& BoardModel(unsigned index) { return *machine->Boards()[index]->Family1(); }

    std::shared_ptr<qvl::sim::Machine> machine;
    std::vector<u32> opened;
    size_t parked_ = 0;
    CdaDeviceRecord* records_[CDA_MAX_DEVICES + 1] = {};
};
