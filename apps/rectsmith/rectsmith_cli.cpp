// rectsmith's options: a table of names and setters, checked after parsing.
#include "rectsmith_cli.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "gxmemorylimit.h"
#include "gxtoolmain.h"
#include "gycore/error.h"

namespace {

// Turns the arguments into a settings struct, checks it, and prints either the usage text or the
// accepted settings. Two tables pair option names with setters; the parser walks the arguments
// through both and checks values only afterwards, so rules that join several options do not depend
// on their order. Checking ends with a memory estimate that relies on the earlier range checks.
// The name lists below serve both directions, from word to stored index when parsing and from
// index to word when printing.
const char* const kModeNames[] = {"BASIC", "CORE", "ALL"};
// The position of a word is the number stored in the settings, so reordering a list changes what
// the same option selects.
const char* const kBoostNames[] = {"DAB", "RAB", "LB", "GAB"};
const char* const kErrorNames[] = {"misclass", "gini", "entropy"};

// Index of word in names, else -1.
int wordValue(const char* word, const char* const* names, int count) {
    // The comparison is exact and case-sensitive: "CORE" gives 1 as a mode, "core" gives -1.
    for (int i = 0; i < count; i++)
        if (std::strcmp(word, names[i]) == 0) return i;
    // The setters store this -1 unchanged; checkSettings later turns it into the "unknown"
    // message.
    return -1;
}

// The setter receives the raw text of the argument after the name and does its own conversion.
struct ValueOption {
    const char* name;
    std::function<void(GxRectsmithSettings&, const char*)> set;
};
struct FlagOption {
    const char* name;
    std::function<void(GxRectsmithSettings&)> set;
};

// Setters only store; ranges are judged in checkSettings. atoi and atof give 0 for text without a
// number, so "-npos abc" arrives there as 0 and is refused by the lower bound of 1. The counts 3
// and 4 passed to wordValue must follow the lengths of the name lists.
const ValueOption kValueOptions[] = {
    {"-data", [](GxRectsmithSettings& s, const char* v) { s.dirname = v, s.hasDir = true; }},
    {"-vec", [](GxRectsmithSettings& s, const char* v) { s.vecname = v, s.hasVec = true; }},
    {"-bg", [](GxRectsmithSettings& s, const char* v) { s.bgname = v, s.hasBg = true; }},
    {"-npos", [](GxRectsmithSettings& s, const char* v) { s.npos = atoi(v); }},
    {"-nneg", [](GxRectsmithSettings& s, const char* v) { s.nneg = atoi(v); }},
    {"-nstages", [](GxRectsmithSettings& s, const char* v) { s.nstages = atoi(v); }},
    {"-nsplits", [](GxRectsmithSettings& s, const char* v) { s.nsplits = atoi(v); }},
    {"-mem", [](GxRectsmithSettings& s, const char* v) { s.mem = atoi(v); }},
    {"-minhitrate", [](GxRectsmithSettings& s, const char* v) { s.minhitrate = (float)atof(v); }},
    {"-maxfalsealarm",
     [](GxRectsmithSettings& s, const char* v) { s.maxfalsealarm = (float)atof(v); }},
    {"-weighttrimming",
     [](GxRectsmithSettings& s, const char* v) { s.weightfraction = (float)atof(v); }},
    {"-mode", [](GxRectsmithSettings& s, const char* v) { s.mode = wordValue(v, kModeNames, 3); }},
    {"-w", [](GxRectsmithSettings& s, const char* v) { s.winwidth = atoi(v); }},
    {"-h", [](GxRectsmithSettings& s, const char* v) { s.winheight = atoi(v); }},
    {"-bt",
     [](GxRectsmithSettings& s, const char* v) { s.boosttype = wordValue(v, kBoostNames, 4); }},
    {"-err",
     [](GxRectsmithSettings& s, const char* v) { s.stumperror = wordValue(v, kErrorNames, 3); }},
    {"-maxtreesplits", [](GxRectsmithSettings& s, const char* v) { s.maxtreesplits = atoi(v); }},
    {"-minpos", [](GxRectsmithSettings& s, const char* v) { s.minpos = atoi(v); }},
};

// -sym and -nonsym write the same field, so the later one on the command line wins.
const FlagOption kFlagOptions[] = {
    {"-bg-vecfile", [](GxRectsmithSettings& s) { s.bgvecfile = true; }},
    {"-sym", [](GxRectsmithSettings& s) { s.symmetric = 1; }},
    {"-nonsym", [](GxRectsmithSettings& s) { s.symmetric = 0; }},
    {"-eqw", [](GxRectsmithSettings& s) { s.equalweights = 1; }},
};

// Largest sample count the 16-bit sorted-index cache holds.
const int kMaxSortedSamples = 32767;

// The memory the training would take: the samples' integral images, the features and the
// precalculated values (-mem of them per sample); empty when it fits what this process may use.
std::string memoryFault(const GxRectsmithSettings& s) {
    // The estimate is done in double, because products of samples, features and window cells can
    // exceed the integer range.
    const double samples = (double)s.npos + s.nneg;
    // Two ints per cell of a table one row and one column larger than the window, plus five
    // floats. With 4-byte types a 24 x 24 window takes 2 * 4 * 25 * 25 + 20 = 5020 bytes per
    // sample.
    const double sampleBytes =
        2.0 * sizeof(int) * (s.winwidth + 1) * (s.winheight + 1) + 5 * sizeof(float);
    const double features =
        (double)gxHaarFeatureCount(s.winwidth, s.winheight, s.mode, s.symmetric != 0);
    const double featureBytes = sizeof(GxHaarFeatureSpec) + sizeof(GxHaarFeatureOffsets);
    // Integer division rounds -mem down to whole hundreds, so 250 counts as 200 and 99 as 0, and
    // no more values are counted than there are features. Each value costs a float and a short:
    // 200 features over 1000 samples take 1,200,000 bytes with the usual 4 and 2 byte sizes.
    const double precalc =
        std::min((double)(s.mem / 100 * 100), features) * samples * (sizeof(float) + sizeof(short));
    const double need = samples * sampleBytes + features * featureBytes + precalc;
    const double limit = gxMemoryLimit();
    if (need <= limit) return std::string();
    return gx::format("-w %d -h %d with -npos %d, -nneg %d and -mem %d needs %s (%.0f "
                      "samples of %s, %.0f features of %s and %s of precalculated values), more "
                      "than the %s this process may use",
                      s.winwidth, s.winheight, s.npos, s.nneg, s.mem, gxByteText(need).c_str(),
                      samples, gxByteText(sampleBytes).c_str(), features,
                      gxByteText(featureBytes).c_str(), gxByteText(precalc).c_str(),
                      gxByteText(limit).c_str());
}

// Values that training cannot use; empty when all are usable.
std::string checkSettings(const GxRectsmithSettings& s) {
    // The first failing check supplies the message, so later checks may rely on earlier ones. An
    // empty name counts as missing even when the option was given.
    if (!s.hasDir || s.dirname.empty()) return "-data <dir_name> is required";
    if (!s.hasVec || s.vecname.empty()) return "-vec <vec_file_name> is required";
    if (s.npos < 1) return "-npos must be at least 1";
    if (s.nneg < 0) return "-nneg must not be negative";
    if (s.nstages < 0) return "-nstages must not be negative";
    if (s.nsplits < 1) return "-nsplits must be at least 1";
    if (s.minpos < 0) return "-minpos must not be negative";
    if (s.mem < 0) return "-mem must not be negative";
    // The condition is written as a negated range so that NaN, which atof can return and which
    // fails every comparison, is refused too.
    if (!(s.minhitrate > 0 && s.minhitrate <= 1)) return "-minhitrate must lie in (0, 1]";
    if (!(s.maxfalsealarm > 0 && s.maxfalsealarm <= 1)) return "-maxfalsealarm must lie in (0, 1]";
    if (!(s.weightfraction > 0 && s.weightfraction <= 1))
        return "-weighttrimming must lie in (0, 1]";
    if (s.mode < 0) return "unknown -mode (known: BASIC, CORE, ALL)";
    if (s.boosttype < 0) return "unknown -bt (known: DAB, RAB, LB, GAB)";
    if (s.stumperror < 0) return "unknown -err (known: misclass, gini, entropy)";
    if (s.winwidth < 3 || s.winheight < 3)
        return "-w and -h must be at least 3: the window without its border must hold pixels";
    // The limit is 1,073,741,823 cells: a 40000 x 40000 window has 40001 * 40001 = 1,600,080,001
    // and is refused.
    if ((long long)(s.winwidth + 1) * (s.winheight + 1) > INT_MAX / 2) return "window too large";
    // The sum is taken in long long because two valid int counts can together pass INT_MAX.
    long long total = (long long)s.npos + s.nneg;
    if (total > INT_MAX) return "-npos + -nneg too large";
    // Below 100, -mem rounds down to no precalculated features, so the index limit does not apply:
    // 20000 + 20000 samples pass this check with -mem 99 and fail it with -mem 100.
    if (s.mem >= 100 && total > kMaxSortedSamples)
        return "-npos + -nneg must not exceed 32767 when features are precalculated "
               "(-mem 100 or more)";
    // This must stay last: it computes with the counts, window size and mode that the checks above
    // have bounded. Its empty result is also the sign that all settings are usable.
    return memoryFault(s);
}

} // namespace

GxRectsmithCommand igxParseRectsmithArgs(int argc, const char* const* argv,
                                         GxRectsmithSettings* settings, std::string* error) {
    // Returns before touching the settings or the error text.
    if (argc <= 1) return GX_RECTSMITH_USAGE;
    GxRectsmithSettings& s = *settings;
    // Every argument is compared with every option name; an unknown one is skipped alone,
    // with a warning when it looks like an option.
    for (int i = 1; i < argc; i++) {
        bool known = false;
        for (const FlagOption& o : kFlagOptions)
            if (std::strcmp(argv[i], o.name) == 0) o.set(s), known = true;
        for (const ValueOption& o : kValueOptions)
            if (std::strcmp(argv[i], o.name) == 0) {
                known = true;
                // The next argument is taken as the value whatever it looks like, so "-data -sym"
                // names a folder "-sym" and leaves the symmetry alone.
                if (i + 1 < argc) o.set(s, argv[++i]);
                // After a value is taken, i points at that value. Without leaving the loop, "-data
                // -vec" would go on to match "-vec" against the later rows.
                break;
            }
        if (!known && argv[i][0] == '-') igxWarnUnknownOption(argv[0], argv[i]);
    }
    *error = checkSettings(s);
    return error->empty() ? GX_RECTSMITH_TRAIN : GX_RECTSMITH_INVALID;
}

// The numbers come from a default-constructed settings struct, so they follow its initial values;
// the words marked (default) are fixed text and must be changed by hand. The arguments must keep
// the order of the placeholders.
void igxPrintRectsmithUsage(const char* program) {
    GxRectsmithSettings d;
    printf("Usage: %s\n  -data <dir_name>\n  -vec <vec_file_name>\n  -bg <background_file_name>\n"
           "  [-bg-vecfile]\n  [-npos <number_of_positive_samples = %d>]\n"
           "  [-nneg <number_of_negative_samples = %d>]\n  [-nstages <number_of_stages = %d>]\n"
           "  [-nsplits <number_of_splits = %d>]\n  [-mem <memory_in_MB = %d>]\n"
           "  [-sym (default)] [-nonsym]\n  [-minhitrate <min_hit_rate = %f>]\n"
           "  [-maxfalsealarm <max_false_alarm_rate = %f>]\n"
           "  [-weighttrimming <weight_trimming = %f>]\n  [-eqw]\n"
           "  [-mode <BASIC (default) | CORE | ALL>]\n  [-w <sample_width = %d>]\n"
           "  [-h <sample_height = %d>]\n  [-bt <DAB | RAB | LB | GAB (default)>]\n"
           "  [-err <misclass (default) | gini | entropy>]\n"
           "  [-maxtreesplits <max_number_of_splits_in_tree_cascade = %d>]\n"
           "  [-minpos <min_number_of_positive_samples_per_cluster = %d>]\n",
           program, d.npos, d.nneg, d.nstages, d.nsplits, d.mem, d.minhitrate, d.maxfalsealarm,
           d.weightfraction, d.winwidth, d.winheight, d.maxtreesplits, d.minpos);
}

// Call this only with settings that passed the parser's checks: mode, boosttype and stumperror
// index the name lists directly, and the -1 of an unknown word would read in front of them.
void igxPrintRectsmithSettings(const GxRectsmithSettings& s) {
    // The string is taken by reference because the returned pointer must outlive the call; a copy
    // would be gone before printf reads it.
    auto name = [](bool has, const std::string& v) { return has ? v.c_str() : "(NULL)"; };
    auto truth = [](int v) { return v ? "TRUE" : "FALSE"; };
    printf("Data dir name: %s\n", name(s.hasDir, s.dirname));
    printf("Vec file name: %s\n", name(s.hasVec, s.vecname));
    printf("BG  file name: %s, is a vecfile: %s\n", name(s.hasBg, s.bgname),
           s.bgvecfile ? "yes" : "no");
    printf("Num pos: %d\n", s.npos);
    printf("Num neg: %d\n", s.nneg);
    printf("Num stages: %d\n", s.nstages);
    // One split makes a stump, and any higher count is shown as a tree.
    printf("Num splits: %d (%s as weak classifier)\n", s.nsplits,
           s.nsplits == 1 ? "stump" : "tree");
    printf("Mem: %d MB\n", s.mem);
    printf("Symmetric: %s\n", truth(s.symmetric));
    printf("Min hit rate: %f\n", s.minhitrate);
    printf("Max false alarm rate: %f\n", s.maxfalsealarm);
    printf("Weight trimming: %f\n", s.weightfraction);
    printf("Equal weights: %s\n", truth(s.equalweights));
    printf("Mode: %s\n", kModeNames[s.mode]);
    printf("Width: %d\n", s.winwidth);
    printf("Height: %d\n", s.winheight);
    printf("Applied boosting algorithm: %s\n", kBoostNames[s.boosttype]);
    printf("Error (valid only for Discrete and Real AdaBoost): %s\n", kErrorNames[s.stumperror]);
    printf("Max number of splits in tree cascade: %d\n", s.maxtreesplits);
    printf("Min number of positive samples per cluster: %d\n", s.minpos);
}
