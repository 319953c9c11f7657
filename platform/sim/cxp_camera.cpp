// The CoaXPress side of a simulated camera (see cxp_camera.h).
#include "cxp_camera.h"

#include <algorithm>
#include <cstring>

namespace qvl::sim {

namespace {

// Each word becomes four bytes, most significant first, so {0x00010001} gives 00 01 00 01 and
// three words give the 12-byte image format.
std::vector<uint8_t> BigEndian(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
    return bytes;
}

// The result is always size bytes, zero filled; at most size - 1 characters are copied, so the
// last byte stays 0 even for a longer text.
std::vector<uint8_t> Text(const char* text, size_t size)
{
    std::vector<uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), text, std::min(size - 1, std::strlen(text)));
    return bytes;
}

uint32_t WordOf(const std::vector<uint8_t>& bytes)
{
    // Reads the first four bytes as one big-endian word, the inverse of BigEndian for a single
    // word; the caller must pass at least four bytes.
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

} // namespace

bool CxpRateValid(uint32_t code)
{
    return code == kCxpRate1 || code == kCxpRate2 || code == kCxpRate3 || code == kCxpRate5 || code == kCxpRate6;
}

CxpCamera::CxpCamera(const CxpCameraConfig& config, uint32_t width, uint32_t height, uint32_t bits)
    : config_(config), rate_(config.rate)
{
    regions_.push_back({kIdentification, BigEndian({kIdentificationWord}), false});
    regions_.push_back({kRevision, BigEndian({kRevisionWord}), false});
    regions_.push_back({kVendorName, Text("Simulated cameras", 32), false});
    regions_.push_back({kModelName, Text("CXP area camera", 32), false});
    // Starts as 0 only until PowerCycle below writes the start rate and one connection.
    regions_.push_back({kConnectionConfig, BigEndian({0}), true});
    regions_.push_back({kImageFormat, BigEndian({width, height, bits}), false});
    regions_.push_back({kUserArea, std::vector<uint8_t>(kUserAreaBytes, 0), true});
    // Ending with PowerCycle makes a new camera start in the same state as one whose power came
    // back.
    PowerCycle();
}

int CxpCamera::ConnectionOn(unsigned link) const
{
    // The index in links is the connection number, 0 being the master; the first matching cable
    // wins.
    for (size_t i = 0; i < config_.links.size(); ++i)
        if (config_.links[i] == link) return static_cast<int>(i);
    return -1;
}

CxpCamera::Region* CxpCamera::RegionOf(uint32_t address, uint32_t count)
{
    for (Region& r : regions_)
        if (address >= r.address && address - r.address < r.bytes.size() &&
            count <= r.bytes.size() - (address - r.address))
            return &r;
    return nullptr;
}

void CxpCamera::SetWord(Region& region, uint32_t value) { region.bytes = BigEndian({value}); }

uint8_t CxpCamera::Read(uint32_t address, uint32_t count, std::vector<uint8_t>& data)
{
    // The size is checked before the region, so an oversize access answers kAckTooLong even at an
    // unknown address.
    if (count > kMaxPacketBytes) return kAckTooLong;
    Region* r = RegionOf(address, count);
    if (r == nullptr) return kAckNoRegister;
    const auto from = r->bytes.begin() + (address - r->address);
    data.assign(from, from + count);
    return kAckRead;
}

uint8_t CxpCamera::Write(uint32_t address, const std::vector<uint8_t>& data)
{
    if (data.size() > kMaxPacketBytes) return kAckTooLong;
    Region* r = RegionOf(address, static_cast<uint32_t>(data.size()));
    // A read-only register answers the same code as a missing one.
    if (r == nullptr || !r->writable) return kAckNoRegister;
    if (r->address == kConnectionConfig) {
        // Only a whole word written at the register's own address is taken; partial writes into it
        // are refused.
        if (address != kConnectionConfig || data.size() != 4) return kAckNoRegister;
        const uint32_t value = WordOf(data);
        // E.g. 0x00020040 asks for 2 connections at code 0x40.
        const uint32_t connections = value >> 16, code = value & 0xFFFF;
        // A refused value changes neither the stored bytes, the rate, the connection count nor the
        // write count.
        if (connections == 0 || connections > config_.links.size() || !CxpRateValid(code)) return kAckBadValue;
        connections_ = connections;
        rate_ = code;
    }
    std::copy(data.begin(), data.end(), r->bytes.begin() + (address - r->address));
    // Only accepted writes are counted.
    ++writes_;
    return kAckWrite;
}

void CxpCamera::PowerCycle()
{
    rate_ = config_.rate;
    connections_ = 1;
    // Relies on the constructor having added this region; the stored word for the start rate
    // kCxpRate3 is 0x00010038.
    SetWord(*RegionOf(kConnectionConfig, 4), connections_ << 16 | rate_);
    // With ConnectionConfig this resets every writable region, so no written setting survives.
    std::fill(RegionOf(kUserArea, 1)->bytes.begin(), RegionOf(kUserArea, 1)->bytes.end(), 0);
}

} // namespace qvl::sim
