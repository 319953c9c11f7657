// A board record with two channels, installed in a slot of the board table,
// for tests that decode handles without opening a board.
#pragma once

#include <gtest/gtest.h>

#include "common/err_info.h"
#include "error_report.h"
#include "base/handle.h"

class FakeBoard {
public:
    explicit FakeBoard(u32 slot, u32 device = 0) : slot_(slot)
    {
        board_.dwDevice = device;
        record_ = {QVD_GUARD_START, &board_, {&channels_[0], &channels_[1]}, QVD_GUARD_END};
        for (u32 i = 0; i < QVD_CHANNELS; ++i) {
            channels_[i].dwChannel = i;
            channels_[i].hQvl = QVD_MakeHandle(slot, i, false);
            channels_[i].psOther = &channels_[1 - i];
            channels_[i].psQvdBoard = &board_;
            EXPECT_EQ(QVL_ErrInfoCreate(&channels_[i].psErrInfo, nullptr), QVL_OK);
        }
        QVD_BoardTableSet(slot_, &record_);
    }

    ~FakeBoard()
    {
        QVD_BoardTableSet(slot_, nullptr);
        for (QvdChan& channel : channels_) {
            QVL_ErrInfoDestroy(&channel.psErrInfo);
        }
    }

    FakeBoard(const FakeBoard&) = delete;
    FakeBoard& operator=(const FakeBoard&) = delete;

    hQvl Handle(u32 channel) const { return QVD_MakeHandle(slot_, channel, false); }
    QvdChan& Channel(u32 channel) { return channels_[channel]; }
    ErrInfo* Info(u32 channel) { return channels_[channel].psErrInfo; }
    Qvd& Record() { return record_; }

private:
    u32 slot_;
    QvdBoard board_{};
    QvdChan channels_[QVD_CHANNELS]{};
    Qvd record_{};
};

// Board tests read a channel's last error with the shared accessor.
using qvltest::LastError;
