// Second-family boards on a simulated machine, with a stand-in acquisition
// device beside each board's enumerator while the machine carries no
// acquisition driver; device-access slots and enumerator contexts for the
// platform-flash tests.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cda/cda.h"
#include "common/err_info.h"
#include "fake_acquisition.h"
#include "family2/enum_context.h"
#include "flash/flash.h"
#include "sim/board_family2.h"
#include "sim/machine.h"
#include "sim_boot.h"

struct Family2Log {
    static std::vector<std::string>& Messages()
    {
        static std::vector<std::string> m;
        return m;
    }
    static std::vector<eStat>& Codes()
    {
        static std::vector<eStat> c;
        return c;
    }
    static void Handler(const char*, eStat code, const char* message)
    {
        Messages().push_back(message != nullptr ? message : "");
        Codes().push_back(code);
    }
    static bool Has(const std::string& text)
    {
        for (const std::string& m : Messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
};

// Second-family boards of the given models, numbered from `first` in the
// machine file.
inline std::string Family2Machine(std::initializer_list<const char*> models, unsigned first = 0)
{
    std::string text;
    unsigned i = first;
    for (const char* model : models) text += "[board" + std::to_string(i++) + "]\nfamily = 2\nmodel = " + model + "\n";
    return text;
}

class Family2Test : public ::testing::Test {
protected:
    void Boot(const std::string& machine) { ASSERT_TRUE(qvltest::Booted(machine)); }
    void SetUp() override
    {
        Family2Log::Messages().clear();
        Family2Log::Codes().clear();
    }
    void TearDown() override { EndMachine(); }
    // Closes what the test opened and shuts the machine down.
    void EndMachine()
    {
        if (channel_.psErrInfo != nullptr) QVL_ErrInfoDestroy(&channel_.psErrInfo);
        QVD_PropTextsFree(&board_);
        for (QvdEnum*& context : contexts_) qvd2::QVD_EnumDestroy(&context);
        for (u32 slot : slots_) CDA_Close(slot);
        for (const std::string& name : fakes_) qvl::dev::UnregisterDevice(name);
        contexts_.clear();
        slots_.clear();
        fakes_.clear();
        qvl::sim::Shutdown();
    }

    // A stand-in "\\.\kestrane<instance>" for the machine's second-family
    // board number board (none when the machine has its own).
    std::shared_ptr<FakeAcquisition> Fake(unsigned instance, unsigned board)
    {
        std::string name = "kestrane" + std::to_string(instance);
        if (qvl::dev::DeviceExists(name)) return nullptr;
        auto device = std::make_shared<FakeAcquisition>(Board(board));
        qvl::dev::RegisterDevice(name, device);
        fakes_.push_back(name);
        return device;
    }
    static std::shared_ptr<qvl::sim::Board> Board(unsigned family2Index)
    {
        for (const auto& b : qvl::sim::Current()->Boards())
            if (b->config.family == 2 && b->familyInstance == family2Index) return b;
        return nullptr;
    }
    static qvl::sim::Family2Board& Model(unsigned family2Index)
    {
        return *std::dynamic_pointer_cast<qvl::sim::Family2Board>(Board(family2Index)->model);
    }
    // CDA_Open of the n-th board (0: the first that can be claimed) of the
    // subsystem id.
    u32 OpenCda(u32 boardNumber, u16 subsystem, u32* slot)
    {
        CdaOpenRequest request{CDA_OPEN_BY_PCI_ID, boardNumber, 0x0600, 0x10EE, 0x5457, subsystem, 0};
        CdaDeviceRecord* record = nullptr;
        u32 status = CDA_Open(slot, &request, &record, CDA_REGLIST_DEFAULT, nullptr);
        if (status == 0) slots_.push_back(*slot);
        return status;
    }
    // An enumerator context on an open slot, reporting to the log.
    QvdEnum* Context(u32 slot)
    {
        QvdEnum* context = nullptr;
        EXPECT_EQ(qvd2::QVD_EnumNew(&context, Family2Log::Handler, nullptr), QVL_OK);
        context->hCda = slot;
        contexts_.push_back(context);
        return context;
    }
    // A board with its device pair open and an enumerator context.
    QvdEnum* OpenBoard(const std::string& machine)
    {
        Boot(machine);
        Fake(0, 0);
        u32 slot = 0;
        EXPECT_EQ(OpenCda(1, 0, &slot), 0u);
        return Context(slot);
    }

    // A channel and board record of their own around an enumerator
    // context (no open), reporting to the log.
    void LoneChannel(QvdEnum* context)
    {
        ASSERT_EQ(QVL_ErrInfoCreate(&channel_.psErrInfo, Family2Log::Handler), QVL_OK);
        channel_.psQvdBoard = &board_;
        board_.psQvdEnum = context;
    }

    QvdBoard board_{};
    QvdChan channel_{};
    std::vector<std::string> fakes_;
    std::vector<u32> slots_;
    std::vector<QvdEnum*> contexts_;
};
