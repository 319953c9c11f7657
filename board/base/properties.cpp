// The board's property text: lookups with the legacy model names, and the
// rewrite of a generic board's text from its daughter-card code.
#include <cstring>
#include <string>

#include "board_registers.h"
#include "common/err_info.h"
#include "models.h"
#include "common/qvd_memory.h"
#include "common/qvk.h"

namespace {

constexpr const char* kPropertyGet = "QVD_PropertyGet";
constexpr const char* kModelKey = "Model";

// Each row maps an older Model value (column 0) to the name returned in its place (column 1). Only
// the Model key is rewritten, and the first matching row wins.
const char* const kLegacyModels[][2] = {
    {"QVL-PCI-CEDAR-PRO", "TW-QVL-CEDAR-PCI64"},
    {"QVL-PCI-CEDAR-STD", "TW-QVL-CEDAR-PCI32"},
    {"QVL-DOGWOOD-PCI-PRO", "TW-QVL-DOGWOOD-PCI64"},
    {"TW-QVL-DOGWOOD-CPCI64-6U", "TW-QVL-DOGWOOD-6CPCI64"},
    {"TW-QVL-B-DOGWOOD-CPCI64-6U", "TW-QVL-B-DOGWOOD-6CPCI64"},
    {"TW-QVL-DOGWOOD-CPCI64U-6U", "TW-QVL-DOGWOOD-6CPCI64U"},
    {"TW-QVL-B-DOGWOOD-CPCI64U-6U", "TW-QVL-B-DOGWOOD-6CPCI64U"},
};

// An absent key: the older Cedar board without a system-clock entry takes
// the UART clock; any other board has lost a property.
eStat AbsentKey(QvdChan* channel, char* value, const char* key)
{
    // The Model is read straight from the internal text, so the legacy table is not applied. That
    // is why the comparison below can use the older name "QVL-PCI-CEDAR-STD" and not its mapped
    // name.
    const char* text = channel->psQvdBoard->pszPropInternal;
    char model[QVL_TEXT_SIZE] = "";
    eStat status = QVK_PropertyGet(model, text, kModelKey, channel->psErrInfo);
    if (status != QVL_OK) {
        return status;
    }
    if (model[0] == '\0') {
        return QVD_Fail(kPropertyGet, QVL_ERR_INVALID_FLASH_PROPERTIES, "'Model' not found in flash properties",
                        channel);
    }
    // Only this one board model gets a fallback; an absent key on any other board is an error.
    if (std::strcmp(model, "QVL-PCI-CEDAR-STD") != 0) {
        return QVD_Fail(kPropertyGet, QVL_ERR_INVALID_FLASH_PROPERTIES,
                        "Board property not found in Quorvel flash memory", channel);
    }
    // Other keys absent on this board return QVL_OK with value left as the empty string.
    if (std::strcmp(key, "SysClk Crystal Freq") != 0) {
        return QVL_OK;
    }
    // Value is overwritten with the UART entry. A failing lookup passes its status through
    // unchanged.
    status = QVK_PropertyGet(value, text, "UART Crystal Freq", channel->psErrInfo);
    if (status == QVL_OK && value[0] == '\0') {
        return QVD_Fail(kPropertyGet, QVL_ERR_INVALID_FLASH_PROPERTIES,
                        "'UART Crystal Freq' not found in flash properties", channel);
    }
    return status;
}

} // namespace

eStat QVD_PropertyGet(QvdChan* channel, char* value, const char* key)
{
    // With no channel there is no error record, so the report below goes out with a null one.
    ErrInfo* info = channel != nullptr ? channel->psErrInfo : nullptr;
    if (channel == nullptr || channel->psQvdBoard == nullptr) {
        QVL_ErrReport(kPropertyGet, QVL_ERR_INTERNAL, "NULL QvdBoard Pointer", info);
        return QVL_ERR_INTERNAL;
    }
    if (value == nullptr || key == nullptr) {
        QVL_ErrReport(kPropertyGet, QVL_ERR_INTERNAL, value == nullptr ? "NULL pbPropValue" : "NULL pbProp", info);
        return QVL_ERR_INTERNAL;
    }
    eStat status = QVK_PropertyGet(value, channel->psQvdBoard->pszPropInternal, key, info);
    if (status != QVL_OK) {
        return status;
    }
    // Value must have room for the longer replacement name, since it is copied in place:
    // "QVL-PCI-CEDAR-PRO" becomes "TW-QVL-CEDAR-PCI64".
    if (std::strcmp(key, kModelKey) == 0) {
        for (const auto& legacy : kLegacyModels) {
            if (std::strcmp(value, legacy[0]) == 0) {
                std::strcpy(value, legacy[1]);
                break;
            }
        }
    }
    // A lookup that succeeded but found nothing is settled by AbsentKey, which may still return
    // QVL_OK.
    return value[0] != '\0' ? eStat{QVL_OK} : AbsentKey(channel, value, key);
}

// ---------------------------------------------------------------------------
// Generic boards
// ---------------------------------------------------------------------------

namespace {

constexpr const char* kUpdateProp = "QVD_UpdateProp";

struct GenericBlock {
    u32 code;          // daughter-card code
    const char* model; // the model in the block, before the form suffix
    const char* family;
    const char* name;
    const char* interface;
};

// The code is matched against the low byte of the daughter-card register.
const GenericBlock kBlocks[] = {
    {0x10, "TW-QVL-FIR", "QVL-FIR", "Quorvel FIR", "HD-SDI"},
    {0x40, "TW-QVL-CEDAR", "QVL-CEDAR", "Quorvel Cedar", "Parallel LVDS"},
    {0x50, "TW-QVL-GINKGO", "QVL-GINKGO", "Quorvel GINKGO", "HD-SDI"},
};

// The form suffix of a generic model ("-PE1", "-PE4", "-PE4H"), or null.
const char* GenericForm(const char* model)
{
    // Only exact model names match, so any other model yields null and QVD_UpdateProp leaves the
    // text as it is.
    static const char* const kForms[][2] = {
        {"TW-QVL-JUNIPER-PE1", "-PE1"}, {"TW-QVL-JUNIPER-PE4", "-PE4"}, {"TW-QVL-JUNIPER-PE4H", "-PE4H"}};
    for (const auto& form : kForms) {
        if (std::strcmp(model, form[0]) == 0) {
            return form[1];
        }
    }
    return nullptr;
}

// The replacement block for a generic model and code, or empty.
std::string ReplacementBlock(const char* form, u32 code)
{
    // Older-generation builds get no block for "-PE4H", nor for code 0x40 on "-PE4". For "-PE1"
    // with code 0x40 the block is "Model=TW-QVL-CEDAR-PE1\nFamily=QVL-CEDAR\nName=Quorvel
    // Cedar\nCamera Interface=Parallel LVDS\n".
    bool older = QVD_OlderGenerationBuild();
    if (older && std::strcmp(form, "-PE4H") == 0) {
        return {};
    }
    for (const GenericBlock& block : kBlocks) {
        if (block.code != code || (older && code == 0x40 && std::strcmp(form, "-PE4") == 0)) {
            continue;
        }
        return std::string("Model=") + block.model + form + "\nFamily=" + block.family + "\nName=" + block.name +
               "\nCamera Interface=" + block.interface + "\n";
    }
    return {};
}

// Offset of "Model=" at the start of a line of text, or npos.
size_t ModelLine(const std::string& text)
{
    // Only a "Model=" at a line start counts, so one inside another key's line (such as
    // "SubModel=") is skipped. The search resumes one character further on.
    for (size_t at = text.find("Model="); at != std::string::npos; at = text.find("Model=", at + 1)) {
        if (at == 0 || text[at - 1] == '\n') {
            return at;
        }
    }
    return std::string::npos;
}

// A zeroed copy of text from the device layer.
char* CopyText(const std::string& text)
{
    void* block = nullptr;
    // The extra byte holds the terminator that memcpy copies over. On failure the function returns
    // null.
    if (CDA_MemoryAlloc(0, &block, static_cast<u32>(text.size() + 1), 0, 0) != 0) {
        return nullptr;
    }
    std::memcpy(block, text.c_str(), text.size() + 1);
    return static_cast<char*>(block);
}

} // namespace

eStat QVD_UpdateProp(QvdChan* channel)
{
    char model[QVL_TEXT_SIZE] = "";
    // If the Model lookup or the register read fails, form stays null and the block empty, so that
    // error status is returned. A non-generic model, or a code with no block, returns QVL_OK with
    // the text unchanged.
    eStat status = QVD_PropertyGet(channel, model, kModelKey);
    u32 code = 0;
    if (status == QVL_OK) {
        status = QVD_DRV_RegReadUi32(channel, QVD_RegOffset(BD_DAUGHTER_CARD), &code);
    }
    const char* form = status == QVL_OK ? GenericForm(model) : nullptr;
    std::string block = form != nullptr ? ReplacementBlock(form, code & 0xFFu) : std::string();
    if (block.empty()) {
        return status;
    }
    QvdBoard* board = channel->psQvdBoard;
    std::string text = board->pszPropInternal;
    size_t at = ModelLine(text);
    if (at == std::string::npos) {
        QVL_ErrReport(kUpdateProp, QVL_ERR_INVALID_FLASH_PROPERTIES, "Model= property not found", channel->psErrInfo);
        return QVL_ERR_INVALID_FLASH_PROPERTIES;
    }
    // The text after the old Model line; none when that line is the last.
    size_t end = text.find('\n', at);
    // Only the old Model line is removed; the block, which ends in a newline, takes its place.
    // Every other line of the old text stays where it was.
    std::string spliced = text.substr(0, at) + block + (end == std::string::npos ? "" : text.substr(end + 1));
    // The internal and user texts are two separate allocations, so each can be freed on its own.
    char* internal = CopyText(spliced);
    char* user = internal != nullptr ? CopyText(spliced) : nullptr;
    // A null user copy covers both failures; an internal copy that was allocated is freed before
    // returning.
    if (user == nullptr) {
        void* freed = internal;
        QVL_FreeAndNull(&freed);
        QVL_ErrReport(kUpdateProp, QVL_ERR_MALLOC_FAILED,
                      internal == nullptr ? "Failed to allocate new internal property string buffer"
                                          : "Failed to allocate new user property string buffer",
                      channel->psErrInfo);
        return QVL_ERR_MALLOC_FAILED;
    }
    // The old texts are freed only after both new copies exist, so a failed allocation leaves the
    // board's texts untouched.
    QVL_FreeAndNull(reinterpret_cast<void**>(&board->pszPropInternal));
    QVL_FreeAndNull(reinterpret_cast<void**>(&board->pszPropUser));
    board->pszPropInternal = internal;
    board->pszPropUser = user;
    return QVL_OK;
}
