// The CoaXPress side of a simulated camera: its connections (cables to the
// board's links, the master connection first), the bit rate and connection
// count it runs with, and its bootstrap registers as the control channel
// reads and writes them. Register data is big-endian: byte 0 of a register
// is its most significant byte.
//
// Registers (every access must lie inside one of them):
//
//   0x0000  4   identification word (read only)
//   0x0004  4   revision (read only)
//   0x2000  32  vendor name, zero padded (read only)
//   0x2020  32  model name, zero padded (read only)
//   0x4014  4   ConnectionConfig: connections << 16 | bit-rate code. Only a
//               whole 4-byte write is taken; the count must be 1 to the
//               number of cables and the code one of the five rates
//   0x6000  12  width, height and bits per sample of the image it sends
//               (read only)
//   0x8000  4096 user area: any bytes, read and written freely
//
// Acknowledge codes (one byte): 0x00 read done, 0x01 write done, 0x03 reset
// done, 0x40 no register there (or read only), 0x41 value refused, 0x42
// too many bytes for one packet.
//
// Power: a camera powered over its master connection (PoCXP) loses its
// settings when that power goes; it comes back with the rate it starts
// with and one connection.
#pragma once

#include "device_io.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::sim {

// Bit-rate codes, as the board's SerDes registers and ConnectionConfig hold them.
constexpr uint32_t kCxpRate1 = 0x28; // 1.25 Gbps
constexpr uint32_t kCxpRate2 = 0x30; // 2.5 Gbps
constexpr uint32_t kCxpRate3 = 0x38; // 3.125 Gbps
constexpr uint32_t kCxpRate5 = 0x40; // 5 Gbps
constexpr uint32_t kCxpRate6 = 0x48; // 6.25 Gbps
QVL_PLAT_CXX bool CxpRateValid(uint32_t code);

constexpr unsigned kCxpLinks = 4; // links a board has at most

struct CxpCameraConfig {
    std::vector<unsigned> links{0}; // the board link of each connection, master first
    uint32_t rate = kCxpRate3;      // the bit rate it starts with
    bool linkPowered = true;        // powered over the master connection, else by its own supply
};

class QVL_PLAT_CXX CxpCamera {
public:
    static constexpr uint32_t kIdentification = 0x0000;
    static constexpr uint32_t kRevision = 0x0004;
    static constexpr uint32_t kVendorName = 0x2000;
    static constexpr uint32_t kModelName = 0x2020;
    static constexpr uint32_t kConnectionConfig = 0x4014;
    static constexpr uint32_t kImageFormat = 0x6000;
    static constexpr uint32_t kUserArea = 0x8000;
    static constexpr uint32_t kUserAreaBytes = 0x1000;
    static constexpr uint32_t kIdentificationWord = 0x43585043;
    static constexpr uint32_t kRevisionWord = 0x00010001;
    // Most data bytes one command or answer carries.
    static constexpr uint32_t kMaxPacketBytes = 1024;

    static constexpr uint8_t kAckRead = 0x00;
    static constexpr uint8_t kAckWrite = 0x01;
    static constexpr uint8_t kAckReset = 0x03;
    static constexpr uint8_t kAckNoRegister = 0x40;
    static constexpr uint8_t kAckBadValue = 0x41;
    static constexpr uint8_t kAckTooLong = 0x42;

    // width, height and bits describe the image it sends.
    CxpCamera(const CxpCameraConfig& config, uint32_t width, uint32_t height, uint32_t bits);

    const CxpCameraConfig& Config() const { return config_; }
    uint32_t Rate() const { return rate_; }
    uint32_t Connections() const { return connections_; }
    // The connection whose cable goes to the board link, or -1.
    int ConnectionOn(unsigned link) const;

    // The commands of the control channel. Read gives the acknowledge code
    // and fills data (only for a good read).
    uint8_t Read(uint32_t address, uint32_t count, std::vector<uint8_t>& data);
    uint8_t Write(uint32_t address, const std::vector<uint8_t>& data);
    uint8_t Reset() { return kAckReset; }

    // Loses every setting (power gone); the camera comes back as it started.
    void PowerCycle();
    // Writes counted, for tests that check a camera was left alone.
    uint64_t WriteCount() const { return writes_; }

private:
    struct Region {
        uint32_t address;
        std::vector<uint8_t> bytes;
        bool writable;
    };
    Region* RegionOf(uint32_t address, uint32_t count);
    void SetWord(Region& region, uint32_t value);

    CxpCameraConfig config_;
    uint32_t rate_;
    uint32_t connections_ = 1;
    std::vector<Region> regions_;
    uint64_t writes_ = 0;
};

} // namespace qvl::sim
