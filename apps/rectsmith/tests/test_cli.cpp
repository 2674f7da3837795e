/*
 * Checks rectsmith's option parser, its usage and settings printouts, and the leaf false-alarm
 * goal inside the test process, without starting a training run. The parser cases go through one
 * helper that supplies the program name, and they tell three results apart: usage for an empty
 * command line, train for settings that can be used, and invalid together with an error text. The
 * two tables append each row to a complete set of -data, -vec and -bg, so the row alone decides
 * the outcome. Every row gets fresh settings, which keeps the defaults visible wherever the row
 * sets nothing.
 */
#include <gtest/gtest.h>

#include "rectsmith_cli.h"

namespace {

// The list is taken by value, so putting the program name at index 0, where argv carries it,
// leaves the caller's list as it was. Options not named in args keep what *s already holds.
GxRectsmithCommand parse(std::vector<const char*> args, GxRectsmithSettings* s,
                         std::string* error) {
    args.insert(args.begin(), "rectsmith");
    return igxParseRectsmithArgs((int)args.size(), args.data(), s, error);
}

TEST(RectsmithCli, NoArgumentsPrintUsage) {
    GxRectsmithSettings s;
    std::string error;
    EXPECT_EQ(parse({}, &s, &error), GX_RECTSMITH_USAGE);
    testing::internal::CaptureStdout();
    igxPrintRectsmithUsage("rectsmith");
    std::string usage = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the text begins with these lines.
    EXPECT_EQ(usage.rfind("Usage: rectsmith\n  -data <dir_name>\n", 0), 0u);
    EXPECT_NE(usage.find("[-npos <number_of_positive_samples = 2000>]"), std::string::npos);
    EXPECT_NE(usage.find("[-minhitrate <min_hit_rate = 0.995000>]"), std::string::npos);
    EXPECT_NE(usage.find("[-minpos <min_number_of_positive_samples_per_cluster = 500>]\n"),
              std::string::npos);
}

// Rows with a repeated or opposed option show that the later word wins: -npos 10 -npos 20 gives
// 20, and -nonsym followed by -sym is symmetric again.
TEST(RectsmithCli, OptionsAndWords) {
    struct Case {
        std::vector<const char*> args;
        std::function<bool(const GxRectsmithSettings&)> check;
    } cases[] = {
        {{},
         [](const GxRectsmithSettings& s) {
             return s.npos == 2000 && s.nneg == 2000 && s.nstages == 14 && s.nsplits == 1 &&
                    s.mem == 200 && s.symmetric == 1 && s.mode == 0 && s.boosttype == 3 &&
                    s.stumperror == 0 && s.winwidth == 24 && s.maxtreesplits == 0 &&
                    s.minpos == 500 && !s.bgvecfile && s.minhitrate == 0.995f;
         }},
        {{"-mode", "CORE"}, [](const GxRectsmithSettings& s) { return s.mode == 1; }},
        {{"-mode", "ALL"}, [](const GxRectsmithSettings& s) { return s.mode == 2; }},
        {{"-mode", "BASIC"}, [](const GxRectsmithSettings& s) { return s.mode == 0; }},
        {{"-bt", "DAB"}, [](const GxRectsmithSettings& s) { return s.boosttype == 0; }},
        {{"-bt", "RAB"}, [](const GxRectsmithSettings& s) { return s.boosttype == 1; }},
        {{"-bt", "LB"}, [](const GxRectsmithSettings& s) { return s.boosttype == 2; }},
        {{"-bt", "GAB"}, [](const GxRectsmithSettings& s) { return s.boosttype == 3; }},
        {{"-err", "misclass"}, [](const GxRectsmithSettings& s) { return s.stumperror == 0; }},
        {{"-err", "gini"}, [](const GxRectsmithSettings& s) { return s.stumperror == 1; }},
        {{"-err", "entropy"}, [](const GxRectsmithSettings& s) { return s.stumperror == 2; }},
        {{"-nonsym", "-eqw", "-bg-vecfile"},
         [](const GxRectsmithSettings& s) {
             return !s.symmetric && s.equalweights && s.bgvecfile;
         }},
        {{"-nonsym", "-sym"}, [](const GxRectsmithSettings& s) { return s.symmetric == 1; }},
        {{"-npos", "10", "-npos", "20"}, [](const GxRectsmithSettings& s) { return s.npos == 20; }},
        {{"-minhitrate", "0.9", "-maxfalsealarm", "0.4", "-weighttrimming", "0.8"},
         [](const GxRectsmithSettings& s) {
             // These are exact comparisons without a tolerance: the parsed text has to arrive as
             // the same float as the literal, so a value rounded differently on the way would fail
             // here.
             return s.minhitrate == 0.9f && s.maxfalsealarm == 0.4f && s.weightfraction == 0.8f;
         }},
        // An unknown option is skipped alone; the number after it is another unknown argument.
        {{"-foo", "7", "-nstages", "3"},
         [](const GxRectsmithSettings& s) { return s.nstages == 3; }},
        // A value option given last keeps its setting.
        {{"-nstages"}, [](const GxRectsmithSettings& s) { return s.nstages == 14; }},
        {{"-w", "20", "-h", "18", "-maxtreesplits", "-1", "-minpos", "7"},
         [](const GxRectsmithSettings& s) {
             return s.winwidth == 20 && s.winheight == 18 && s.maxtreesplits == -1 && s.minpos == 7;
         }},
    };
    for (Case& c : cases) {
        std::vector<const char*> args = {"-data", "d", "-vec", "v.vec", "-bg", "bg.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        GxRectsmithSettings s;
        std::string error;
        EXPECT_EQ(parse(args, &s, &error), GX_RECTSMITH_TRAIN) << error;
        // The first word of the row names the failing case; the row without options has no such
        // word and is reported as defaults.
        EXPECT_TRUE(c.check(s)) << (c.args.empty() ? "defaults" : c.args[0]);
        EXPECT_EQ(s.dirname, "d");
    }
}

// Each row must be refused with a message that contains the given text, so a refusal for some
// other reason does not pass. Some rows are valid number by number and fail only in combination:
// -npos 20000 and -nneg 20000 make 40000 samples, above the 32767 that the message has to name.
TEST(RectsmithCli, RefusedValues) {
    struct Case {
        std::vector<const char*> args;
        const char* mention;
    } cases[] = {
        {{"-nsplits", "0"}, "-nsplits"},
        {{"-nsplits", "abc"}, "-nsplits"},
        {{"-npos", "0"}, "-npos"},
        {{"-npos", "-5"}, "-npos"},
        {{"-nneg", "-1"}, "-nneg"},
        {{"-nstages", "-2"}, "-nstages"},
        {{"-minpos", "-1"}, "-minpos"},
        {{"-w", "2"}, "-w"},
        {{"-h", "0"}, "-h"},
        {{"-w", "100000", "-h", "100000"}, "window"},
        {{"-npos", "20000", "-nneg", "20000"}, "32767"},
        {{"-npos", "2000000000", "-nneg", "2000000000", "-mem", "0"}, "too large"},
        {{"-minhitrate", "2"}, "-minhitrate"},
        {{"-minhitrate", "0"}, "-minhitrate"},
        {{"-maxfalsealarm", "nan"}, "-maxfalsealarm"},
        {{"-weighttrimming", "-1"}, "-weighttrimming"},
        {{"-mem", "-5"}, "-mem"},
        {{"-mode", "all"}, "-mode"},
        {{"-bt", "x"}, "-bt"},
        {{"-err", "other"}, "-err"},
        // sizes whose samples and features need more memory than there is
        {{"-w", "30000", "-h", "30000"},
         "-w 30000 -h 30000 with -npos 2000, -nneg 2000 and -mem 200 needs "},
        {{"-w", "1000", "-h", "1000", "-npos", "30000", "-mem", "0"}, "this process may use"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> args = {"-data", "d", "-vec", "v.vec", "-bg", "bg.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        GxRectsmithSettings s;
        std::string error;
        EXPECT_EQ(parse(args, &s, &error), GX_RECTSMITH_INVALID) << c.args[0];
        EXPECT_NE(error.find(c.mention), std::string::npos) << error;
    }
    // One settings object and one error string serve both remaining calls, so the accepted call is
    // judged by its return value and not by the error text, which was filled by the refusal before
    // it.
    GxRectsmithSettings s;
    std::string error;
    EXPECT_EQ(parse({"-vec", "v.vec"}, &s, &error), GX_RECTSMITH_INVALID);
    EXPECT_NE(error.find("-data"), std::string::npos);
    // Many samples without precalculation are accepted.
    EXPECT_EQ(parse({"-data", "d", "-vec", "v", "-npos", "20000", "-nneg", "20000", "-mem", "99"},
                    &s, &error),
              GX_RECTSMITH_TRAIN);
}

// The settings printout is searched line by line, so the order of the lines is free. No -bg is
// given, which is why the background name has to appear as (NULL).
TEST(RectsmithCli, PrintedSettingsAndGoal) {
    GxRectsmithSettings s;
    std::string error;
    parse({"-data", "d", "-vec", "v.vec", "-bt", "LB", "-mode", "ALL", "-nsplits", "2"}, &s,
          &error);
    testing::internal::CaptureStdout();
    igxPrintRectsmithSettings(s);
    std::string out = testing::internal::GetCapturedStdout();
    for (const char* line :
         {"Data dir name: d\n", "BG  file name: (NULL), is a vecfile: no\n",
          "Num splits: 2 (tree as weak classifier)\n", "Mem: 200 MB\n", "Symmetric: TRUE\n",
          "Equal weights: FALSE\n", "Mode: ALL\n", "Applied boosting algorithm: LB\n",
          "Error (valid only for Discrete and Real AdaBoost): misclass\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    GxRectsmithSettings d;
    // The expected number is 0.5 to the 14th power, 1/16384, and 14 is the default number of
    // stages.
    EXPECT_DOUBLE_EQ(igxLeafFalseAlarmGoal(d), 6.103515625e-05);
    // A limit of 3 splits divides the goal by 4, one more than the splits, since each split adds
    // one leaf to the single leaf at the start.
    d.maxtreesplits = 3;
    EXPECT_DOUBLE_EQ(igxLeafFalseAlarmGoal(d), 6.103515625e-05 / 4);
    // A negative limit must not enter that division: -4 gives the same goal as a tree without
    // splits.
    d.maxtreesplits = -4;
    EXPECT_DOUBLE_EQ(igxLeafFalseAlarmGoal(d), 6.103515625e-05);
}

} // namespace
