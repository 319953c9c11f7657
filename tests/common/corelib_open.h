// Opening a camera of the core library on the simulated machine: the open
// words that name board 1's channel, and the open itself.
//
//   ASSERT_TRUE(qvltest::SetOpenWords(camera, type, QVL_CHANNEL_A, QVL_MODE_ACQ_ONLY));
//   ASSERT_EQ(qvltest::OpenTicking(camera), QVL_OK);
#pragma once

#include <gtest/gtest.h>

#include <ios>
#include <utility>

#include "clock_ticker.h"
#include "qvl.h"

namespace qvltest {

// The channel word of channel index 0 (A) or 1 (B).
inline u32 ChannelWord(u32 index) { return index == 0 ? QVL_CHANNEL_A : QVL_CHANNEL_B; }

// Sets a created camera's open words: board type, board 1, channel word and
// mode. Every set is made; the result names each one that failed.
inline ::testing::AssertionResult SetOpenWords(hQvl camera, u32 boardType, u32 channel, u32 mode)
{
    const std::pair<eParam, u32> words[] = {{QVL_BOARD_TYPE, boardType},
                                            {QVL_BOARD_NUMBER, QVL_BOARD_NUMBER_1},
                                            {QVL_CHANNEL, channel},
                                            {QVL_BOARD_MODE, mode}};
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (auto [param, value] : words) {
        const eStat status = QVL_ParameterSet(camera, param, &value);
        if (status == QVL_OK) continue;
        if (result) result = ::testing::AssertionFailure();
        result << "setting 0x" << std::hex << param << " gave 0x" << status << std::dec << "; ";
    }
    return result;
}

// Opens the camera; the board's design load waits on the platform clock,
// so a ticking manual clock lets those waits pass at once.
inline eStat OpenTicking(hQvl camera)
{
    return WhileTicking([&] { return QVL_Open(camera); });
}

} // namespace qvltest
