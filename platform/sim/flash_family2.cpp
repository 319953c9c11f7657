// The second family's platform flash model (see flash_family2.h).
#include "flash_family2.h"

#include <algorithm>

namespace qvl::sim {

namespace {

// The main-block count, then how many parameter blocks the last main block divides into.
constexpr uint32_t kMainBlocks = Family2Flash::kWords / Family2Flash::kMainBlockWords;
constexpr uint32_t kParamBlocks = Family2Flash::kMainBlockWords / Family2Flash::kParamBlockWords;

// Index of the erase block holding a word: main blocks first, the last main
// block divided into parameter blocks.
uint32_t BlockIndex(uint32_t word)
{
    // Main blocks other than the last map to their own index. Words of the last main block map to
    // kMainBlocks-1 plus their parameter block within it, so parameter blocks take the indexes
    // after the main ones.
    uint32_t main = word / Family2Flash::kMainBlockWords;
    if (main + 1 < kMainBlocks) return main;
    return main + (word % Family2Flash::kMainBlockWords) / Family2Flash::kParamBlockWords;
}

} // namespace

// Every word starts erased to 0xFFFF and every block starts locked.
Family2Flash::Family2Flash()
    : FlashFaults(1, 3), data_(kWords, 0xFFFF), unlocked_(kMainBlocks + kParamBlocks, false) { }

bool Family2Flash::Handles(uint32_t offset) const
{
    // Each flash word takes one 32-bit register in the window, hence 4 bytes per word.
    return offset == kPageRegister || (offset >= kWindowBase && offset < kWindowBase + 4 * kWindowWords);
}

uint32_t Family2Flash::WindowRead(uint32_t offset)
{
    std::lock_guard<std::mutex> l(lock_);
    if (offset == kPageRegister) return page_;
    // Example: with page_ 2, window offset kWindowBase + 8 reads word 2 × kWindowWords + 2.
    return Read(page_ * kWindowWords + (offset - kWindowBase) / 4);
}

void Family2Flash::WindowWrite(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::mutex> l(lock_);
    if (offset == kPageRegister) {
        // Value bits beyond the mask of the page count minus one are dropped.
        page_ = value & (kWords / kWindowWords - 1);
        return;
    }
    // Only the low 16 bits of the register value reach the chip.
    Write(page_ * kWindowWords + (offset - kWindowBase) / 4, static_cast<uint16_t>(value));
}

uint32_t Family2Flash::BlockStart(uint32_t word) const
{
    uint32_t index = BlockIndex(word);
    // Example: a parameter-block index kMainBlocks-1+k starts k parameter blocks into the last
    // main block.
    if (index + 1 < kMainBlocks) return index * kMainBlockWords;
    return (kMainBlocks - 1) * kMainBlockWords + (index - (kMainBlocks - 1)) * kParamBlockWords;
}

// Read and Write take no lock themselves; the window methods call them with lock_ held.
uint16_t Family2Flash::Read(uint32_t word)
{
    switch (mode_) {
    case Mode::Status:
        // Each status read while busy also counts through Poll.
        return Poll() ? static_cast<uint16_t>(status_ & ~kReady) : static_cast<uint16_t>(status_ | kReady);
    case Mode::ExtStatus:
        // The mode the buffer-count command selects: 0 while busy, the ready bit once the chip is
        // free.
        return Poll() ? 0 : kReady;
    case Mode::Id: {
        // Id reads are relative to the block: offset 2 reports 1 for a locked block and 0 for an
        // unlocked one.
        uint32_t offset = word - BlockStart(word);
        return offset == 0   ? kManufacturer
               : offset == 1 ? kDeviceId
               : offset == 2 ? (unlocked_[BlockIndex(word)] ? 0 : 1)
                             : 0;
    }
    case Mode::Array:
    default:
        return data_[word];
    }
}

// Abandons the sequence, sets both error bits, and leaves reads showing status so the error is
// seen.
void Family2Flash::SequenceError()
{
    status_ |= kProgramError | kEraseError;
    pending_ = Pending::None;
    mode_ = Mode::Status;
}

// Whether a program or erase at word is refused (jumper or lock); the error
// bits are set then.
bool Family2Flash::Refused(uint32_t word, uint16_t errorBit)
{
    if (!JumperFitted()) {
        status_ |= kVppLow | errorBit;
        return true;
    }
    if (!unlocked_[BlockIndex(word)]) {
        status_ |= kLocked | errorBit;
        return true;
    }
    return false;
}

void Family2Flash::ProgramWord(uint32_t word, uint16_t value)
{
    // The busy period starts even when the program is refused, so a poll sees busy before it sees
    // the error.
    mode_ = Mode::Status;
    ProgramStarted();
    if (Refused(word, kProgramError)) return;
    // An injected failure leaves the word unchanged and reports a program error.
    if (word == failAt_) {
        status_ |= kProgramError;
        return;
    }
    data_[word] &= value; // programming only clears bits
    ++programs_;
}

void Family2Flash::ProgramBuffer()
{
    mode_ = Mode::Status;
    ProgramStarted();
    // Counted per confirmed buffer, even when every word in it is refused.
    ++bufferedPrograms_;
    for (const auto& [word, value] : buffer_) {
        // The first refused or failing word ends the buffer. Words before it stay programmed, and
        // later ones are dropped.
        if (Refused(word, kProgramError)) break;
        if (word == failAt_) {
            status_ |= kProgramError;
            break;
        }
        data_[word] &= value;
        ++programs_;
    }
    buffer_.clear();
}

void Family2Flash::EraseBlock(uint32_t word)
{
    mode_ = Mode::Status;
    EraseStarted();
    if (Refused(word, kEraseError)) return;
    uint32_t start = BlockStart(word);
    uint32_t size = BlockIndex(word) + 1 < kMainBlocks ? kMainBlockWords : kParamBlockWords;
    std::fill(data_.begin() + start, data_.begin() + start + size, 0xFFFF);
    ++erases_;
}

// The second and later writes of a command sequence.
void Family2Flash::Continue(uint32_t word, uint16_t value)
{
    Pending pending = pending_;
    pending_ = Pending::None;
    switch (pending) {
    case Pending::Program:
        ProgramWord(word, value);
        return;
    case Pending::Erase:
        // Commands compare only the low byte, so the upper byte of a 16-bit write is ignored.
        if ((value & 0xFF) == 0xD0)
            EraseBlock(pendingWord_);
        else
            SequenceError();
        return;
    case Pending::Config:
        if ((value & 0xFF) == 0x03)
            config_ = static_cast<uint16_t>(word);
        else if ((value & 0xFF) == 0xD0)
            unlocked_[BlockIndex(word)] = true;
        else if ((value & 0xFF) == 0x01)
            unlocked_[BlockIndex(word)] = false;
        else
            SequenceError();
        // Every configuration sequence leaves the chip reading the array, even after a sequence
        // error.
        mode_ = Mode::Array;
        return;
    case Pending::BufferCount:
        // Count n means n+1 words; a count above kBufferWords abandons the sequence before any
        // data is taken.
        bufferCount_ = (value & 0xFFFFu) + 1u;
        if (bufferCount_ > kBufferWords) {
            SequenceError();
            return;
        }
        buffer_.clear();
        pending_ = Pending::BufferData;
        return;
    case Pending::BufferData:
        // The words of one buffered program lie in the 32-word line of the
        // address the program began at.
        if (word / kBufferWords != pendingWord_ / kBufferWords) {
            SequenceError();
            return;
        }
        buffer_.emplace_back(word, value);
        // Confirm is expected only once exactly bufferCount_ words have arrived.
        pending_ = buffer_.size() == bufferCount_ ? Pending::BufferConfirm : Pending::BufferData;
        return;
    case Pending::BufferConfirm:
        if ((value & 0xFF) == 0xD0)
            ProgramBuffer();
        else
            SequenceError();
        return;
    case Pending::None:
        return;
    }
}

void Family2Flash::Command(uint32_t word, uint16_t value)
{
    switch (value & 0xFF) {
    case 0xFF:
        mode_ = Mode::Array;
        break;
    case 0x90:
        mode_ = Mode::Id;
        break;
    case 0x70:
        mode_ = Mode::Status;
        break;
    case 0x50:
        status_ = kReady;
        break;
    case 0x60:
        pending_ = Pending::Config;
        break;
    case 0x40:
    // 0x10 is accepted as a second program-setup code, with the same effect as 0x40.
    case 0x10:
        pending_ = Pending::Program;
        break;
    case 0x20:
        pending_ = Pending::Erase;
        pendingWord_ = word;
        mode_ = Mode::Status;
        break;
    case 0xE8:
        pending_ = Pending::BufferCount;
        pendingWord_ = word;
        // Extended status lets the driver poll whether the chip is free before it sends the count.
        mode_ = Mode::ExtStatus;
        break;
    default:
        // Unlike a silently ignored code, any unknown command sets both error bits.
        SequenceError();
        break;
    }
}

void Family2Flash::Write(uint32_t word, uint16_t value)
{
    // While busy the chip takes only the read-status command; other writes
    // are lost.
    if (Running()) {
        if ((value & 0xFF) == 0x70) mode_ = Mode::Status;
        return;
    }
    if (pending_ != Pending::None)
        Continue(word, value);
    else
        Command(word, value);
}

void Family2Flash::Load(uint32_t wordAddress, const std::vector<uint16_t>& words)
{
    std::lock_guard<std::mutex> l(lock_);
    // Factory loading ignores the jumper and the locks, and stops at the end of the chip instead
    // of wrapping.
    for (size_t i = 0; i < words.size() && wordAddress + i < kWords; ++i) data_[wordAddress + i] = words[i];
}

void Family2Flash::LoadPropertyBlock(const std::string& text)
{
    uint32_t sum = 0;
    for (unsigned char c : text) sum += c;
    std::vector<uint16_t> words;
    // Layout: the text length as four little-endian bytes, then the byte sum the same way, then
    // the text, with one byte in the low half of each word. For "AB", that gives 2,0,0,0,
    // 0x83,0,0,0, 0x41,0x42.
    for (uint32_t value : {static_cast<uint32_t>(text.size()), sum})
        for (int k = 0; k < 4; ++k) words.push_back(static_cast<uint16_t>((value >> (8 * k)) & 0xFF));
    for (unsigned char c : text) words.push_back(c);
    // The block starts at the first word of the property page.
    Load(kPropertyPage * kWindowWords, words);
}

std::vector<uint16_t> Family2Flash::Dump(uint32_t wordAddress, uint32_t count)
{
    std::lock_guard<std::mutex> l(lock_);
    std::vector<uint16_t> out;
    // The result is shortened when the range runs past the chip's end.
    for (uint32_t i = 0; i < count && wordAddress + i < kWords; ++i) out.push_back(data_[wordAddress + i]);
    return out;
}

uint16_t Family2Flash::ReadConfiguration()
{
    std::lock_guard<std::mutex> l(lock_);
    return config_;
}

void Family2Flash::FailProgramAt(uint32_t wordAddress)
{
    std::lock_guard<std::mutex> l(lock_);
    failAt_ = wordAddress;
}

uint64_t Family2Flash::EraseCount()
{
    std::lock_guard<std::mutex> l(lock_);
    return erases_;
}

uint64_t Family2Flash::ProgramCount()
{
    std::lock_guard<std::mutex> l(lock_);
    return programs_;
}

uint64_t Family2Flash::BufferedProgramCount()
{
    std::lock_guard<std::mutex> l(lock_);
    return bufferedPrograms_;
}

bool Family2Flash::BlockLocked(uint32_t wordAddress)
{
    std::lock_guard<std::mutex> l(lock_);
    // Unlike the internal lock checks, the address here wraps modulo kWords.
    return !unlocked_[BlockIndex(wordAddress % kWords)];
}

} // namespace qvl::sim
