// Fuzz target of the camera's serial peer: the bytes arrive one by one as
// commands; every command line (ended by a carriage return) is answered by
// exactly one line, never longer than the longest command it may echo.
#include "fuzz_check.h"
#include "sim/serial_peer.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvl::sim::SerialPeer peer;
    size_t commands = 0, answers = 0, answerLength = 0;
    for (size_t i = 0; i < size; ++i) {
        peer.Receive(data[i], 115200);
        if (data[i] == '\r') ++commands;
        for (uint8_t byte = 0; peer.TakeOutput(&byte);) {
            if (byte != '\r') {
                FuzzCheck(++answerLength <= qvl::sim::SerialPeer::kMaxLine, "an answer longer than any command");
                continue;
            }
            ++answers;
            answerLength = 0;
        }
        FuzzCheck(answers == commands, "not one answer a command");
    }
    return 0;
}
