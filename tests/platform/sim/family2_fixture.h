// A machine with one second-family board, reached through its PCI function
// as the acquisition driver reaches it (offsets of the acquisition window),
// on the manual platform clock; and the control-channel transactions as
// the board library runs them.
#pragma once

#include "sim/board_family2.h"
#include "sim/machine.h"
#include "test_dir.h"

#include <gtest/gtest.h>
#include "platform_clock.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace family2test {

using namespace qvl::sim;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTimeout = 0x8000;
constexpr uint32_t kAckError = 0x8005;

class Family2Machine : public ::testing::Test {
protected:
    void TearDown() override
    {
        machine.reset();
        Shutdown();
        QvlClockUseReal();
    }
    // Boots a machine of one second-family board with these section keys.
    void BootBoard(const std::string& keys)
    {
        if (!QvlClockIsManual()) QvlClockUseManual(1000);
        machine.reset();
        std::string error;
        // The board model alone: no built driver module binds it (a driver's
        // interrupt service would take the event FIFO's entries the tests read).
        const std::string noDrivers = testfiles::path("no_drivers");
        std::filesystem::create_directories(noDrivers);
        setenv("QVL_DRIVER_DIR", noDrivers.c_str(), 1);
        const bool booted = Boot("[board0]\nfamily = 2\n" + keys, &error);
        unsetenv("QVL_DRIVER_DIR");
        ASSERT_TRUE(booted) << error;
        machine = Current();
        board = machine->Boards()[0]->Family2();
        ASSERT_NE(board, nullptr);
    }
    Family2Acquisition& Acq() { return board->Acquisition(); }
    uint32_t Read(uint32_t offset)
    {
        uint32_t value = 0;
        EXPECT_TRUE(machine->Boards()[0]->pci->RegisterRead(offset, 4, value)) << std::hex << offset;
        return value;
    }
    void Write(uint32_t offset, uint32_t value)
    {
        EXPECT_TRUE(machine->Boards()[0]->pci->RegisterWrite(offset, 4, value)) << std::hex << offset;
    }

    // Control-channel transactions, register by register. Each waits for
    // the acknowledge by polling the status, a millisecond of the manual
    // clock per poll; kTimeout when it has not come within timeoutMs.
    struct Answer {
        uint32_t status = 0; // 0, kTimeout or kAckError
        uint32_t code = 0;
        Bytes data;
    };
    bool WaitAck(uint32_t timeoutMs)
    {
        const uint64_t start = QvlClockNowMs();
        while (!(Read(CxpControlChannel::kStatus) & CxpControlChannel::kArrived)) {
            if (QvlClockNowMs() - start > timeoutMs) return false;
            QvlClockAdvance(1);
        }
        return true;
    }
    // A read: the acknowledge cleared and the downlink emptied first.
    Answer ControlRead(uint32_t address, uint32_t count, uint32_t timeoutMs = 1000)
    {
        Answer a;
        Write(CxpControlChannel::kAckClear, 1);
        for (uint32_t n = Read(CxpControlChannel::kDownlinkCount); n != 0; --n) Read(CxpControlChannel::kDownlink);
        Write(CxpControlChannel::kCommand, count);
        Write(CxpControlChannel::kAddress, address);
        if (!WaitAck(timeoutMs)) return a.status = kTimeout, a;
        a.code = Read(CxpControlChannel::kAckCode);
        const uint32_t length = Read(CxpControlChannel::kPayloadLength);
        const uint32_t words = Read(CxpControlChannel::kDownlinkCount);
        for (uint32_t i = 0; i < words; ++i) {
            const uint32_t word = Read(CxpControlChannel::kDownlink);
            for (int shift = 24; shift >= 0 && a.data.size() < count; shift -= 8)
                a.data.push_back(static_cast<uint8_t>(word >> shift));
        }
        a.status = a.code != 0 || length != 4 * words ? kAckError : 0;
        return a;
    }
    // A write: the bytes packed first byte highest, a short last word too
    // (lowEnd: its bytes at the low end instead); the count sent is the
    // byte count, or rounded up to whole words with roundUp.
    Answer ControlWrite(uint32_t address, const Bytes& data, bool lowEnd = false, bool roundUp = false,
                        uint32_t timeoutMs = 1000)
    {
        Answer a;
        Write(CxpControlChannel::kAckClear, 1);
        Read(CxpControlChannel::kStatus);
        for (size_t at = 0; at < data.size(); at += 4) {
            uint32_t word = 0;
            const size_t n = std::min<size_t>(4, data.size() - at);
            for (size_t i = 0; i < n; ++i) word = word << 8 | data[at + i];
            if (!lowEnd) word <<= 8 * (4 - n);
            Write(CxpControlChannel::kUplink, word);
        }
        const uint32_t count = roundUp ? (static_cast<uint32_t>(data.size()) + 3) & ~3u : uint32_t(data.size());
        Write(CxpControlChannel::kCommand, count | CxpControlChannel::kWriteCommand);
        Write(CxpControlChannel::kAddress, address);
        if (!WaitAck(timeoutMs)) return a.status = kTimeout, a;
        a.code = Read(CxpControlChannel::kAckCode);
        a.status = a.code == 0x01010101 ? 0 : kAckError;
        return a;
    }
    Answer ControlReset(uint32_t timeoutMs = 1000)
    {
        Answer a;
        Write(CxpControlChannel::kAckClear, 1);
        Read(CxpControlChannel::kStatus);
        Write(CxpControlChannel::kCommand, CxpControlChannel::kResetCommand);
        Write(CxpControlChannel::kAddress, 0);
        if (!WaitAck(timeoutMs)) return a.status = kTimeout, a;
        a.code = Read(CxpControlChannel::kAckCode);
        for (uint32_t n = Read(CxpControlChannel::kDownlinkCount); n != 0; --n) Read(CxpControlChannel::kDownlink);
        a.status = a.code == 0x03030303 ? 0 : kAckError;
        return a;
    }
    // The camera's ConnectionConfig as a word (0xFFFFFFFF when unread).
    uint32_t ConnectionConfig()
    {
        Answer a = ControlRead(CxpCamera::kConnectionConfig, 4);
        if (a.status != 0 || a.data.size() != 4) return 0xFFFFFFFF;
        return uint32_t(a.data[0]) << 24 | uint32_t(a.data[1]) << 16 | uint32_t(a.data[2]) << 8 | a.data[3];
    }
    uint32_t WriteConnectionConfig(uint32_t connections, uint32_t code)
    {
        return ControlWrite(CxpCamera::kConnectionConfig, {0, uint8_t(connections), 0, uint8_t(code)}).status;
    }

    // Link registers.
    static uint32_t DiscoveryControl(unsigned n) { return CxpLinks::kDiscoveryControl + n * CxpLinks::kLinkStride; }
    static uint32_t LinkMap(unsigned n) { return CxpLinks::kLinkMap + n * CxpLinks::kLinkStride; }
    static uint32_t DiscoveryStatus(unsigned n) { return CxpLinks::kDiscoveryStatus + 8 * n; }
    static uint32_t SerDes(unsigned n) { return CxpLinks::kSerDes + 4 * n; }
    static uint32_t PowerStatus(unsigned n) { return CxpLinks::kPowerStatus + n * CxpLinks::kLinkStride; }
    static uint32_t PowerControl(unsigned n) { return CxpLinks::kPowerControl + n * CxpLinks::kLinkStride; }
    // Bit n: link n discovered (status bits 0 and 1); bits 4 + n: its master bit.
    uint32_t Discovered()
    {
        uint32_t mask = 0;
        for (unsigned n = 0; n < kCxpLinks; ++n) {
            const uint32_t status = Read(DiscoveryStatus(n));
            if ((status & 3) == 3) mask |= 1u << n;
            if (status & 4) mask |= 0x10u << n;
        }
        return mask;
    }

    std::shared_ptr<Machine> machine;
    Family2Board* board = nullptr;
};

} // namespace family2test
