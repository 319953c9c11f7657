// Output walks: the board drives its TTL, CC and opto outputs one line at a
// time, 500 ms a step, while the operator watches the test box's LEDs and
// then says whether they came on in sequence.
#include "self_test.h"

#include <vector>

#include "params/param_ops.h"

namespace {

constexpr DWORD kStepMs = 500;
constexpr const char* kQuestion = "Did all of the LED's come on in sequence?";

// One step: the values of the walk's two line parameters.
struct Step {
    u32 first;
    u32 second;
};

struct Setting {
    eParam param;
    u32 value;
};

struct Walk {
    const char* caption;
    eParam firstParam;
    eParam secondParam;
    const char* failed;
};

eStat SetValue(QvdChan* chan, eParam param, u32 value) { return QVD_ParameterSetOn(chan, param, &value); }

eStat Apply(QvdChan* chan) { return QVD_ParameterSetOn(chan, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr); }

// Sets each parameter of list in order, stopping at the first failure.
eStat SetAll(QvdChan* chan, std::initializer_list<Setting> list)
{
    for (const Setting& s : list) {
        eStat status = SetValue(chan, s.param, s.value);
        if (status != QVL_OK) {
            return status;
        }
    }
    return QVL_OK;
}

// Runs the steps after the intro message, then asks the operator.
eStat RunWalk(QvdChan* chan, const Walk& walk, const char* intro, const std::vector<Step>& steps)
{
    QVD_TestMessage(intro, walk.caption);
    for (const Step& s : steps) {
        eStat status = SetValue(chan, walk.firstParam, s.first);
        if (status == QVL_OK) {
            status = SetValue(chan, walk.secondParam, s.second);
        }
        if (status == QVL_OK) {
            status = Apply(chan);
        }
        if (status != QVL_OK) {
            return status;
        }
        Sleep(kStepMs);
    }
    if (QVD_TestYesNo(kQuestion, walk.caption)) {
        QVD_TestMessage(walk.failed, walk.caption);
        return QVL_ERR_OUT_OF_RANGE;
    }
    return QVL_OK;
}

// A7 .. A0, then B7 .. B0, then none.
std::vector<Step> TtlSteps()
{
    std::vector<Step> steps;
    for (u32 a = 0x80; a != 0; a >>= 1) {
        steps.push_back({a, 0});
    }
    for (u32 b = 0x80; b != 0; b >>= 1) {
        steps.push_back({0, b});
    }
    steps.push_back({0, 0});
    return steps;
}

// Bank 2 lines 4..1 (channel B), then bank 1 lines 4..1 (channel A), then none.
std::vector<Step> CcSteps()
{
    std::vector<Step> steps;
    for (u32 v = 0x80; v != 0; v >>= 1) {
        steps.push_back({v >> 4, v & 0xF});
    }
    steps.push_back({0, 0});
    return steps;
}

std::vector<Step> OptoSteps()
{
    std::vector<Step> steps;
    for (u32 v : {8u, 4u, 2u, 1u, 0u}) {
        steps.push_back({v >> 2, v & 3});
    }
    return steps;
}

} // namespace

eStat QVD_TestTtlWalk(const QvdTestTarget& target)
{
    QvdChan* chan = target.psQvdChan;
    eStat status = SetAll(chan, {{QVL_IO_TTL_A_OUT, QVL_ENABLE}, {QVL_IO_TTL_B_OUT, QVL_ENABLE}});
    if (status != QVL_OK) {
        return status;
    }
    static constexpr Walk kTtl = {"QVD_TestTtlWalk", QVL_IO_TTL_A, QVL_IO_TTL_B, "TTL output walk test failed"};
    return RunWalk(chan, kTtl, "Get ready to watch Test Box TTL LEDs", TtlSteps());
}

eStat QVD_TestLvdsWalk(const QvdTestTarget& target)
{
    QvdChan* chan = target.psQvdChan;
    u32 bus = QVD_TestBusInfo(chan);
    eStat status = SetAll(
        chan,
        {{QVL_IO_CCIO_A_OUT, QVL_ENABLE}, {QVL_IO_CCIO_B_OUT, QVL_ENABLE}, {QVL_IO_CCIO_B, 0}, {QVL_IO_CCIO_A, 0}});
    if (status == QVL_OK) {
        status = Apply(chan);
    }
    if (status != QVL_OK) {
        return status;
    }
    const char* intro = !(bus & 0x80)   ? "Get ready to watch Test Box Bank2 and Bank1 I/O LEDs"
                        : (bus & 0x800) ? "Get ready to watch Test Box Bank1 I/O LEDs 4..1"
                                        : "Get ready to watch Test Box Bank2 and Bank1 I/O LEDs 4..1";
    static constexpr Walk kCc = {"QVD_TestLvdsWalk", QVL_IO_CCIO_B, QVL_IO_CCIO_A, "CC output walk test failed"};
    return RunWalk(chan, kCc, intro, CcSteps());
}

eStat QVD_TestOptoWalk(const QvdTestTarget& target)
{
    static constexpr Walk kOpto = {"QVD_TestOptoWalk", QVL_IO_OPTO_B, QVL_IO_OPTO_A, "Opto output walk test failed"};
    return RunWalk(target.psQvdChan, kOpto, "Get ready to watch Test Box Opto O/P LEDs 4 and 2", OptoSteps());
}
