// Whole numbers of the machine's text inputs, and the serial peer's commands
// that carry them: the same answer whatever the width of long.
#include "sim/number_text.h"
#include "sim/serial_peer.h"

#include <gtest/gtest.h>

#include <string>

using namespace qvl::sim;

namespace {

// Every case shares one bound check: decimal, 0x-hex and leading-zero octal ("052" is 42) pass
// only while the value is at most max. A sign, a space at either end, an empty text, a bare "0x"
// or trailing letters are refused whatever the bound.
TEST(WholeNumber, TakesDecimalHexAndOctalWithinTheBoundAndNothingElse)
{
    struct Case {
        const char* text;
        uint64_t max;
        bool valid;
        uint64_t value;
    } cases[] = {
        {"0", 0xFFFFFFFF, true, 0},
        {"42", 0xFFFFFFFF, true, 42},
        {"0x2A", 0xFFFFFFFF, true, 42},
        {"052", 0xFFFFFFFF, true, 42},
        {"4294967295", 0xFFFFFFFF, true, 0xFFFFFFFF},
        {"4294967296", 0xFFFFFFFF, false, 0},
        {"0x100000000", 0xFFFFFFFF, false, 0},
        {"18446744073709551615", ~0ull, true, ~0ull},
        {"18446744073709551616", ~0ull, false, 0}, // out of 64 bits
        {"-1", ~0ull, false, 0},
        {"+1", ~0ull, false, 0},
        {" 1", ~0ull, false, 0},
        {"1 ", ~0ull, false, 0},
        {"", ~0ull, false, 0},
        {"0x", ~0ull, false, 0},
        {"12abc", ~0ull, false, 0},
        {"16", 15, false, 0},
    };
    // The value is compared only for accepted texts, so nothing is asserted about what a refused
    // parse leaves in it.
    for (const Case& c : cases) {
        uint64_t value = 0;
        EXPECT_EQ(ParseWholeNumber(c.text, c.max, value), c.valid) << '"' << c.text << '"';
        if (c.valid) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// Ask feeds the command and a carriage return byte by byte, then drains every byte the peer has
// queued, so the answer holds what that command produced.
std::string Ask(SerialPeer& peer, const std::string& command)
{
    for (char c : command + "\r") peer.Receive(static_cast<uint8_t>(c), 9600);
    std::string answer;
    uint8_t byte = 0;
    while (peer.TakeOutput(&byte)) answer += static_cast<char>(byte);
    return answer;
}

// The cases run in order on one peer, so each stored value is register 1 after every command so
// far. Refused writes leave the 7 of the second command. The register number 4294967297 has the
// low 32 bits 1, and register 1 still holding 7 shows it was not written there.
TEST(SerialPeerCommands, AValueBeyond32BitsIsRefusedAndStoresNothing)
{
    SerialPeer peer;
    struct Case {
        const char* command;
        const char* answer;
        uint32_t stored; // register 1 afterwards
    } cases[] = {
        {"W 1 0xFFFFFFFF", "OK\r", 0xFFFFFFFF},
        {"W 1 7", "OK\r", 7},
        {"W 1 4294967296", "ERR\r", 7},
        {"W 1 18446744073709551616", "ERR\r", 7},
        {"W 1 -1", "ERR\r", 7},
        {"W 4294967297 5", "ERR\r", 7},
        {"R 1", "00000007\r", 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ask(peer, c.command), c.answer) << c.command;
        EXPECT_EQ(peer.Register(1), c.stored) << c.command;
    }
}

} // namespace
