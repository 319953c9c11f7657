/*
 * Turns grab's command line into GrabOptions in two passes. Spread first rewrites argv into one
 * word per option or value: "--name=value" is split and grouped short options like "-qn5" are
 * separated. ParseGrabOptions then walks those words, sets flags, and checks each value against a
 * range or a name table, writing any reason to stderr through Bad. Board models come from
 * board_types.def, expanded twice into one static table. The result is 0 to go on, -1 after --help
 * or --type list, or kExitUsage.
 */
#include "grab_options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Upper bound for --frames; the usage text and the error message both quote it.
constexpr u32 kMaxFrames = 100000000;

// Written to stdout by --help; the exit statuses it lists are the kExit constants of
// grab_options.h.
const char* const kUsage =
    "usage: grab [options]\n"
    "Acquires frames from a frame-grabber channel, checks the frame counters the\n"
    "camera sends in its first samples, and writes the last frame to a file.\n"
    "\n"
    "  -n, --frames N        frames to acquire (default 100)\n"
    "  -c, --config FILE     camera configuration (.qcf); default: 640 x 480 8-bit mono\n"
    "  -s, --set NAME=VALUE  a setting applied after the configuration, written as a\n"
    "                        .qcf line (QVL_ACQ_NUM_IMAGES=8, QVL_DST_FORMAT=QVL_DST_FORMAT_MONO16);\n"
    "                        may be repeated\n"
    "  -o, --output FILE     file for the last frame (default grab_last.tif); the\n"
    "                        extension chooses the kind: .tif .tiff .bmp .jpg .jpeg\n"
    "                        .eps (.bmp, .jpg and .eps keep 8 bits of a deeper grey),\n"
    "                        .raw (the frame's bytes as the board delivered them)\n"
    "      --bayer METHOD    colour of a Bayer frame: dup, avg or median (default\n"
    "                        dup), or raw to write the mosaic as grey\n"
    "  -b, --board N         board number 1..7 (default: the first board found);\n"
    "                        with any board type the first family's boards come\n"
    "                        first, then the second family's\n"
    "      --type MODEL      open only boards of this model, counted from 1 among\n"
    "                        themselves: any (default), a model such as\n"
    "                        KST-TEAK-2PE8 or DOGWOOD-PE4, or its board-type word\n"
    "                        (0xC001500A); --type list prints the models\n"
    "      --channel A|B     channel (default A)\n"
    "  -r, --ring N          buffers in the capture ring, 1..1024 (default: the\n"
    "                        configuration's QVL_ACQ_NUM_IMAGES, else 4, or 256 on\n"
    "                        a second-family board, within 256 MiB)\n"
    "      --trigger         send a software exposure for each frame (a triggered camera)\n"
    "  -t, --timeout MS      fail when no frame arrives for MS milliseconds (default 5000)\n"
    "  -m, --machine FILE    simulated machine file (default: QVL_MACHINE, else\n"
    "                        grab_machine.ini beside the program)\n"
    "  -q, --quiet           no progress lines\n"
    "  -v, --verbose         when no board opens, what every board library said\n"
    "  -h, --help            this text\n"
    "Long options take their value after a blank or '=' (--frames=5); short ones\n"
    "may be grouped, the last one with its value (-qn 5, -qn5).\n"
    "\n"
    "Exit status:\n"
    "  0  every frame acquired in order and the last one written\n"
    "  1  a failure: no board or channel, a configuration refused, an acquisition\n"
    "     or file error (the message says which)\n"
    "  2  a bad command line\n"
    "  3  frames acquired, but some lost or delivered twice (frames whose first\n"
    "     samples hold no frame counter are not checked, and grab says so)\n"
    "  130 stopped by Ctrl-C: the frames so far are summarised and the last one\n"
    "     written (the next frame, when one comes within half a second)\n";

// Base 0 lets strtoull accept "0x1F" (31), "017" (octal 15) and "17" alike; the value must then
// lie in [low, high].
bool ParseNumber(const char* text, u32 low, u32 high, u32* out)
{
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    // strtoull sets errno only on failure, so it is cleared first to tell an ERANGE overflow from
    // a stale value.
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    // The '-' test is needed because strtoull accepts "-1" and wraps it to a huge value; trailing
    // characters such as "5x" fail through *end.
    if (errno != 0 || *end != '\0' || text[0] == '-' || v < low || v > high) return false;
    *out = static_cast<u32>(v);
    return true;
}

// Returns kExitUsage so that callers can write `return Bad(...)` from ParseGrabOptions.
int Bad(const char* what, const char* value)
{
    std::fprintf(stderr, "grab: %s: \"%s\"\nTry 'grab --help' for the options.\n", what, value != nullptr ? value : "");
    return kExitUsage;
}

// The models a client may name, with the public header's board-type words:
// every word of the board-type list (board_types.def) that open accepts,
// named by its public word without QVL_BOARD_TYPE_ ('-' for '_'), the
// second family's first; the generic row's word is "any".
struct BoardTypeName {
    // Name as matched by --type and printed by --type list, e.g. "any".
    std::string name;
    // Board-type word passed to the core library; --type also accepts it as a number.
    u32 word;
};

// Values of the fourth column of first-family rows in board_types.def; a LISTED row is left out of
// the table.
enum BoardUse { LISTED, OPENS, LIBRARY };

// Strips the stringized macro name's "QVL_BOARD_TYPE_" prefix and turns '_' into '-', so a word
// spelled QVL_BOARD_TYPE_DOGWOOD_PE4 becomes "DOGWOOD-PE4"; publicWord must be at least that
// prefix long.
BoardTypeName NameOf(std::string_view publicWord, u32 word)
{
    std::string name(publicWord.substr(std::strlen("QVL_BOARD_TYPE_")));
    for (char& c : name) c = c == '_' ? '-' : c;
    return {name, word};
}

// Built once, on the first call, as a function-local static. The .def file is included twice with
// different macros: the first pass keeps only second-family rows and the second only first-family
// rows, so after "any" the second family's models come first.
const std::vector<BoardTypeName>& BoardTypes()
{
    static const std::vector<BoardTypeName> types = [] {
        std::vector<BoardTypeName> list{{"any", QVL_BOARD_TYPE_ANY}};
// First pass: first-family rows expand to nothing.
#define QVD_BOARD_FIRST(id, name, word, use)
// #word stringizes the argument as written in the .def file, which gives the public name handed to
// NameOf.
#define QVD_BOARD_SECOND(id, model, word) list.push_back(NameOf(#word, word));
#include "board_types.def"
#undef QVD_BOARD_FIRST
#undef QVD_BOARD_SECOND
// Second pass: LISTED rows and a row whose word is ANY are skipped, the latter because "any"
// already leads the list.
#define QVD_BOARD_FIRST(id, name, word, use)                                                                           \
    if (use != LISTED && word != QVL_BOARD_TYPE_ANY) list.push_back(NameOf(#word, word));
#define QVD_BOARD_SECOND(id, model, word)
#include "board_types.def"
#undef QVD_BOARD_FIRST
#undef QVD_BOARD_SECOND
        return list;
    }();
    return types;
}

// A model's name (without "TW-" or "TW-QVL-"; any case, '_' for '-') or a
// board-type word of the list.
bool ParseBoardType(const char* value, u32* word)
{
    // Normalized to upper case with '_' as '-', so "dogwood_pe4" and "DOGWOOD-PE4" compare equal.
    std::string text = value;
    for (char& c : text) c = c == '_' ? '-' : char(std::toupper(static_cast<unsigned char>(c)));
    // "TW-QVL-" is tried before "TW-": the other order would turn "TW-QVL-X" into "QVL-X" and
    // miss.
    for (const char* prefix : {"TW-QVL-", "TW-"})
        if (text.rfind(prefix, 0) == 0) text.erase(0, std::strlen(prefix));
    u32 number = 0;
    // The number is parsed from the unmodified value, so "0xC001500A" can match a row by its word,
    // just as a name matches by text.
    const bool numeric = ParseNumber(value, 0, 0xFFFFFFFFu, &number);
    for (const BoardTypeName& t : BoardTypes()) {
        std::string name = t.name;
        // Table names are upper-cased too, so "any" on the command line matches the "any" row.
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (text == name || (numeric && number == t.word)) {
            *word = t.word;
            return true;
        }
    }
    return false;
}

void ListBoardTypes()
{
    // One line per model: the name left-aligned in 16 columns, then the word as 8 hex digits.
    for (const BoardTypeName& t : BoardTypes()) std::printf("  %-16s 0x%08X\n", t.name.c_str(), t.word);
}

bool ParseBayer(const char* value, BayerMethod* method)
{
    // strcmp is case-sensitive, so only these lower-case spellings are accepted.
    static const std::pair<const char*, BayerMethod> kMethods[] = {{"raw", BayerMethod::Raw},
                                                                   {"dup", BayerMethod::Duplicate},
                                                                   {"avg", BayerMethod::Average},
                                                                   {"median", BayerMethod::Median}};
    for (const auto& [name, m] : kMethods)
        if (std::strcmp(value, name) == 0) {
            *method = m;
            return true;
        }
    return false;
}

// NAME=VALUE with a name and a value.
bool ParseSetting(const char* value)
{
    // Needs a nonempty name before '=' and a nonempty value after it ("=1" and "A=" fail). It
    // rejects '\n', which would make the .qcf line two lines, and also rejects '#'.
    const char* eq = std::strchr(value, '=');
    return eq != nullptr && eq != value && eq[1] != '\0' && std::strchr(value, '\n') == nullptr &&
           std::strchr(value, '#') == nullptr;
}

// Exact-match list of the options that take a value. Spread uses it to split "--x=v" and to mark
// the next word as a value; ParseGrabOptions uses it to tell valued options from unknown words.
bool TakesValue(std::string_view arg)
{
    static const char* const kValued[] = {"-n",    "--frames", "-c", "--config",  "-o",    "--output", "-s",
                                          "--set", "--bayer",  "-m", "--machine", "-b",    "--board",  "--channel",
                                          "-r",    "--ring",   "-t", "--timeout", "--type"};
    for (const char* name : kValued)
        if (arg == name) return true;
    return false;
}

// The short options that take no value.
bool IsShortFlag(char c) { return c == 'q' || c == 'v' || c == 'h'; }

// "-qn5" as "-q" "-n" "5": flags, then an option that takes the rest of the
// word (or the next word) as its value; false when a letter is neither.
bool SpreadShort(const std::string& arg, std::vector<std::string>* args, bool* valueNext)
{
    // Collected apart from args so that a rejected group adds nothing; the caller then keeps the
    // word whole.
    std::vector<std::string> spread;
    // Each letter after '-' is one option.
    for (size_t k = 1; k < arg.size(); ++k) {
        const std::string option = std::string("-") + arg[k];
        if (IsShortFlag(arg[k])) {
            spread.push_back(option);
        } else if (TakesValue(option)) {
            spread.push_back(option);
            // The rest of the word is the value: "-qn5" gives "-q" "-n" "5".
            if (k + 1 < arg.size()) spread.push_back(arg.substr(k + 1));
            *valueNext = k + 1 == arg.size();
            break;
        } else {
            // A letter that is neither a flag nor a valued option rejects the whole group, so
            // ParseGrabOptions reports the word as it was typed.
            return false;
        }
    }
    args->insert(args->end(), spread.begin(), spread.end());
    return true;
}

// The command line in one form: "--name=value" becomes "--name" "value",
// and grouped short options ("-qn 5", "-n5") one option each. A word that
// is an option's value stays as it is.
std::vector<std::string> Spread(int argc, char** argv)
{
    std::vector<std::string> args;
    // Carries between iterations: true when the previous word was an option whose value is this
    // word.
    bool valueNext = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captured and then reset, so only the single next word is kept verbatim ("-n -c" makes
        // "-c" the frame count).
        const bool isValue = valueNext;
        valueNext = false;
        const size_t eq = arg.find('=');
        // Values, words of at most two characters ("-n", "-q", "-") and non-options go in
        // unchanged; a bare valued option like "-n" marks the word after it as its value.
        if (isValue || arg.size() <= 2 || arg[0] != '-') {
            args.push_back(arg);
            valueNext = !isValue && TakesValue(arg);
        } else if (arg[1] == '-' && eq != std::string::npos && TakesValue(arg.substr(0, eq))) {
            args.push_back(arg.substr(0, eq));
            args.push_back(arg.substr(eq + 1));
        } else if (arg[1] == '-' || !SpreadShort(arg, &args, &valueNext)) {
            args.push_back(arg);
            valueNext = TakesValue(arg);
        }
    }
    return args;
}

} // namespace

int ParseGrabOptions(int argc, char** argv, GrabOptions* o)
{
    // The spread words replace argv; words points into spread's strings, so spread must stay alive
    // for the whole loop.
    std::vector<std::string> spread = Spread(argc, argv);
    std::vector<char*> words = {argv[0]};
    for (std::string& s : spread) words.push_back(s.data());
    argc = int(words.size());
    argv = words.data();
    // Flags are handled first; any other word must be a valued option followed by its value.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A null short name marks a long-only option such as --trigger.
        auto is = [&](const char* shortName, const char* longName) {
            return (shortName != nullptr && arg == shortName) || arg == longName;
        };
        if (is("-h", "--help")) {
            std::fputs(kUsage, stdout);
            // -1 tells the caller to stop without an error once the usage has been written.
            return -1;
        }
        if (is("-q", "--quiet")) {
            o->quiet = true;
            continue;
        }
        if (is("-v", "--verbose")) {
            o->verbose = true;
            continue;
        }
        if (is(nullptr, "--trigger")) {
            o->trigger = true;
            continue;
        }
        // Reached for any word that is not a flag or a valued option, including a stray value.
        if (!TakesValue(arg)) return Bad("unknown option", argv[i]);
        if (i + 1 >= argc) return Bad("option needs a value", argv[i]);
        // The value is consumed here. Options are stored as they are parsed, so a later bad value
        // still leaves earlier ones set in *o.
        const char* value = argv[++i];
        if (is("-n", "--frames")) {
            if (!ParseNumber(value, 1, kMaxFrames, &o->frames))
                return Bad("frames must be a number from 1 to 100000000", value);
        } else if (is("-c", "--config")) {
            // The path is not checked here.
            o->config = value;
        } else if (is("-o", "--output")) {
            o->output = value;
            // OutputKindOf chooses the file kind from the extension. An unknown extension ends
            // parsing, and the message lists kOutputExtensions.
            if (!OutputKindOf(o->output, &o->outputKind)) {
                std::fprintf(stderr, "grab: cannot write \"%s\": the extension must be one of %s\n", value,
                             kOutputExtensions);
                return kExitUsage;
            }
        } else if (is("-s", "--set")) {
            if (!ParseSetting(value)) return Bad("a setting is NAME=VALUE", value);
            // Repeated --set words are kept in command-line order.
            o->settings.push_back(value);
        } else if (is(nullptr, "--bayer")) {
            if (!ParseBayer(value, &o->bayer)) return Bad("the Bayer method is dup, avg, median or raw", value);
        } else if (is("-m", "--machine")) {
            o->machine = value;
        } else if (is("-b", "--board")) {
            // Must be 1..7; the default 0 (the first board found) cannot be given explicitly.
            if (!ParseNumber(value, 1, 7, &o->boardNumber)) return Bad("board number must be 1..7", value);
        } else if (is(nullptr, "--type")) {
            // "list" is tested before model lookup, so it acts as a command that prints the table
            // and stops.
            if (std::strcmp(value, "list") == 0) {
                ListBoardTypes();
                return -1;
            }
            if (!ParseBoardType(value, &o->boardType))
                return Bad("unknown board model (--type list prints them)", value);
        } else if (is(nullptr, "--channel")) {
            // Only the single letters A and B are accepted, in either case.
            if (std::strcmp(value, "A") != 0 && std::strcmp(value, "B") != 0 && std::strcmp(value, "a") != 0 &&
                std::strcmp(value, "b") != 0)
                return Bad("channel must be A or B", value);
            // Stored as an index: 0 for A, 1 for B.
            o->channel = (value[0] == 'B' || value[0] == 'b') ? 1 : 0;
        } else if (is("-r", "--ring")) {
            if (!ParseNumber(value, 1, 1024, &o->ring)) return Bad("ring must be 1..1024 buffers", value);
            // Records that the ring came from the command line rather than the default.
            o->ringGiven = true;
        } else if (is("-t", "--timeout")) {
            // The upper bound, 3600000 ms, is one hour.
            if (!ParseNumber(value, 1, 3600000, &o->timeoutMs)) return Bad("timeout must be 1..3600000 ms", value);
        }
    }
    // Zero means all words were parsed and grab should go on.
    return 0;
}
